// The batch of small files the copy threads make at once.
#include "extract/filebatch.h"

FileBatch::FileBatch(size_t capacity, size_t groups) : _capacity(capacity), _mostGroups(groups) {
    _items.reserve(capacity);
    _groups.reserve(groups);
}

uint64_t FileBatch::pathHashOf(const FSPath& path) {
    Fnv1a64 hash;
    // The closing "/" keeps level boundaries in the hash: "ab", "c" gives "ab/c/", but "a", "bc"
    // gives "a/bc/".
    for (const string2& level : path)
        for (const char* p = level.c_str();; ++p) {
            // Each level ends in a "/" of its own.
            uint8_t c = *p == 0 ? uint8_t('/') : uint8_t(*p);
            if (c >= 'A' && c <= 'Z')
                c = uint8_t(c - 'A' + 'a');
            hash.add(c);
            if (*p == 0)
                break;
        }
    return hash.value();
}

bool FileBatch::admits(uint32_t directory, const FSPath& path) const {
    if (_items.size() >= _capacity)
        return false;
    // A file continuing the last group needs only room. With directories 5, 7, 5 the third file
    // starts a group again, and its hash, equal to the first group's, refuses it.
    if (!startsGroup(directory))
        return true;
    if (_groups.size() >= _mostGroups)
        return false;
    uint64_t hash = pathHashOf(path);
    for (const Group& g : _groups)
        if (g.pathHash == hash)
            return false;
    return true;
}

void FileBatch::add(uint32_t directory, const FSPath& path, uint32_t item) {
    // Comes before the item is pushed, so that the size is the new file's own index.
    if (startsGroup(directory))
        _groups.push_back(Group{directory, uint32_t(_items.size()), pathHashOf(path), 0});
    _items.push_back(item);
}

void FileBatch::clear() {
    _items.clear();
    // A group left here would let the next file join it without starting its own.
    _groups.clear();
}
