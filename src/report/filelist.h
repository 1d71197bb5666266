// The full-path listing (--files): every file and directory of a tree with
// its path from the root, depth first, each directory's entries in record
// order; in detail, one line like `ls -l` for each.
#ifndef QUORVEL_FILELIST_H
#define QUORVEL_FILELIST_H

#include "support/common.h"
#include "iso/directory.h"
#include "iso/pathtable.h"

class FileList {
public:
    // `paths` says which directories leave the tree; with `hostNames` the
    // records give their host names.
    FileList(const Directories& directories, const DirectoryPaths& paths, uint32_t rootLba, bool hostNames);
    // Entries whose path would be longer than a host path can be are left
    // out with what lies below them, and counted; returns how many.
    size_t write(ostream2& os, bool detailed);

private:
    // A directory being walked: where it stands, and its next record.
    struct Level {
        uint32_t directory;
        size_t next;
        size_t pathLength;
    };

    bool isListed(const Directory& d, size_t i) const;
    uint32_t directoryOf(const DirEntry& e) const;
    uint64_t sizeOf(const Directory& d, size_t i) const;
    void writeLine(ostream2& os, const Directory& d, size_t i, bool detailed);
    void writeDetails(ostream2& os, const Directory& d, size_t i);

    const Directories& _directories;
    const DirectoryPaths& _paths;
    uint32_t _rootLba;
    bool _hostNames;
    mystl::vector<char> _path;
};

#endif
