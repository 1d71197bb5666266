// The batch of small files the copy threads make at once.
#include "filebatch.h"

namespace {
const uint64_t FNV_START = 14695981039346656037ull;

// FNV-1a with ASCII capitals folded first, so README and readme hash alike; other bytes count
// unchanged.
uint64_t foldInto(uint64_t hash, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = uint8_t(text[i]);
        if (c >= 'A' && c <= 'Z')
            c = uint8_t(c - 'A' + 'a');
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}
}  // namespace

FileBatch::FileBatch(size_t capacity, size_t groups) : _capacity(capacity), _mostGroups(groups) {
    _items.reserve(capacity);
    _used.reserve(capacity);
    _groups.reserve(groups);
    // At most half the slots are used, so a probe always ends.
    size_t slots = 1;
    // A power of two lets slotOf wrap with a mask: a capacity of 100 gives 256 slots.
    while (slots < capacity * 2)
        slots *= 2;
    _slots.assign(slots, 0);
}

uint64_t FileBatch::pathHashOf(const FSPath& path) {
    uint64_t hash = FNV_START;
    for (const string2& level : path) {
        hash = foldInto(hash, "/", 1);
        hash = foldInto(hash, level.c_str(), mystl::strlen(level.c_str()));
    }
    return hash;
}

uint64_t FileBatch::nameHash(uint64_t pathHash, const char* name, size_t length) {
    uint64_t hash = foldInto(foldInto(pathHash, "/", 1), name, length);
    // Zero marks an empty slot, so a hash of 0 becomes 1.
    return hash == 0 ? 1 : hash;
}

uint64_t FileBatch::pathHashFor(uint32_t lba, const FSPath& path) const {
    // Without a new group the last group's hash stands in and `path` is not read.
    return startsGroup(lba) ? pathHashOf(path) : _groups[_groups.size() - 1].pathHash;
}

size_t FileBatch::slotOf(uint64_t hash) const {
    size_t mask = _slots.size() - 1;
    size_t slot = size_t(hash) & mask;
    while (_slots[slot] != 0 && _slots[slot] != hash)
        slot = (slot + 1) & mask;
    return slot;
}

bool FileBatch::admits(uint32_t lba, const FSPath& path, const char* name, size_t length) const {
    if (_items.size() >= _capacity || (startsGroup(lba) && _groups.size() >= _mostGroups))
        return false;
    // Only hashes are compared, so a chance collision refuses a name that would have fitted, but a
    // repeated one never gets in.
    return _slots[slotOf(nameHash(pathHashFor(lba, path), name, length))] == 0;
}

// Call only after admits accepted the same arguments: neither the limits nor a repeated name is
// checked here.
void FileBatch::add(uint32_t lba, const FSPath& path, uint32_t item, const char* name, size_t length) {
    uint64_t pathHash = pathHashFor(lba, path);
    if (startsGroup(lba))
        _groups.push_back(Group{lba, uint32_t(_items.size()), pathHash, 0});
    uint64_t hash = nameHash(pathHash, name, length);
    size_t slot = slotOf(hash);
    _items.push_back(item);
    _used.push_back(slot);
    _slots[slot] = hash;
}

void FileBatch::clear() {
    // Clears just the slots that were filled, so the cost follows the batch, not the table.
    for (size_t slot : _used)
        _slots[slot] = 0;
    _used.clear();
    _items.clear();
    _groups.clear();
}
