// The full-path listing (--files): every file and directory of a tree with
// its path from the root, depth first, each directory's entries in record
// order; in detail, one line like `ls -l` for each.
#ifndef QUORVEL_FILELIST_H
#define QUORVEL_FILELIST_H

#include "support/common.h"
#include "iso/directory.h"
#include "iso/pathtable.h"

// Writes "YYYY-MM-DD HH:MM" in UTC for seconds since 1970.
void writeTime(ostream2& os, int64_t seconds);
// The ten characters `ls -l` shows for a mode: the kind of file
// (`unknownKind` for a kind that is none), then read, write and execute for
// owner, group and others, with the setuid, setgid and sticky bits.
void modeText(uint32_t mode, char unknownKind, char (&text)[10]);
// Writes modeText, a kind that is none shown as a plain file's.
void writeMode(ostream2& os, uint32_t mode);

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
