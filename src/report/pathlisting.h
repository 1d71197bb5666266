// The full-path listing (--files) of a tree of entries: every entry below
// the root with its path, depth first, each directory's entries in their
// recorded order, each name escaped for printing, a '/' in a name too. It lists what the image records, the entries that the
// tree's builder refuses too. An entry whose path would be longer than a
// host path can be is left out, with what lies below it. With details each
// line starts with what `ls -l` shows: type and permissions, links, owner,
// group, size and modification time (UTC); a symbolic link's line ends
// " -> TARGET".
#ifndef QUORVEL_PATHLISTING_H
#define QUORVEL_PATHLISTING_H

#include "support/common.h"
#include "tree/entrytree.h"

class PathListing {
public:
    explicit PathListing(const EntryTree& tree) : _tree(tree) {}

    // Returns how many entries it left out for their paths' length (what
    // lies below them not counted).
    size_t write(ostream2& os, bool detailed) const;

private:
    // A directory being listed: its entry, its next child, and the length
    // of its path.
    struct Level {
        uint32_t directory;
        uint32_t next;
        uint32_t pathLength;
    };

    void writeLine(ostream2& os, uint32_t i, const char* path, const mystl::vector<Level>& levels,
                   bool detailed) const;
    void writeDetails(ostream2& os, uint32_t i) const;

    const EntryTree& _tree;
};

#endif
