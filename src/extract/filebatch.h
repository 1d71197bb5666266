// Which files of an extraction the copy threads make side by side: small
// plain files in groups, each of one directory, whose files one thread
// makes in order. No two groups of a batch are of one host directory, so
// that making them at once leaves what making them in order does. It also
// keeps what the extraction needs to take a batch back.
#ifndef QUORVEL_FILEBATCH_H
#define QUORVEL_FILEBATCH_H

#include "support/common.h"
#include "host/filesys.h"

class FileBatch {
public:
    // The files of one directory that follow each other in the batch.
    struct Group {
        uint32_t directory;        // the directory's entry
        uint32_t first;            // the group's first file in the batch
        uint64_t pathHash;         // of its host path, ASCII case ignored
        uint32_t madeDirectories;  // made for it: the last levels of its path
    };

    FileBatch(size_t capacity, size_t groups);
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;

    bool empty() const { return _items.empty(); }
    size_t size() const { return _items.size(); }
    uint32_t item(size_t k) const { return _items[k]; }
    size_t groupCount() const { return _groups.size(); }
    const Group& group(size_t g) const { return _groups[g]; }
    // The group after `g` starts at this file.
    size_t endOf(size_t g) const { return g + 1 < _groups.size() ? _groups[g + 1].first : _items.size(); }

    // Whether a file of the directory `directory` would start a group.
    bool startsGroup(uint32_t directory) const {
        return _groups.empty() || directory != _groups[_groups.size() - 1].directory;
    }
    // Whether a file of the directory `directory`, whose host path is `path`,
    // may join: there is room, and a group it starts would be the only one
    // of that host path, ASCII case ignored (as some hosts ignore it). Two
    // paths are also kept apart when their hashes alone are equal.
    bool admits(uint32_t directory, const FSPath& path) const;
    void add(uint32_t directory, const FSPath& path, uint32_t item);
    // How many directories were made for the latest group's directory.
    void setMadeDirectories(size_t count) { _groups[_groups.size() - 1].madeDirectories = uint32_t(count); }
    void clear();
    // A hash of the host path, ASCII case ignored.
    static uint64_t pathHashOf(const FSPath& path);

private:

    size_t _capacity;
    size_t _mostGroups;
    mystl::vector<uint32_t> _items;
    mystl::vector<Group> _groups;
};

#endif
