// The directory paths of the Rock Ridge tree: each directory named as the
// record in its parent names it, and each directory that an image writer
// relocated (RRIP CL, PL and RE) standing at its real place, so the
// relocation directory itself leaves the tree.
#ifndef QUORVEL_RRPATHS_H
#define QUORVEL_RRPATHS_H

#include "support/common.h"
#include "iso/directory.h"
#include "iso/pathtable.h"

class RockRidgePaths : public DirectoryPaths {
public:
    RockRidgePaths(const Directories& directories, uint32_t rootLba);
    // A directory no record leads to, or whose parents lead round in a
    // cycle, has no path: that ends the run with a message naming it.
    FSPath path(uint32_t lba) const override;
    uint32_t length(uint32_t lba) const override;
    bool hasPath(uint32_t lba) const override;
    bool hidden(uint32_t lba) const override;
    bool lastLevel(uint32_t lba, uint32_t& parentLba, const char*& name, size_t& length) const override;

private:
    struct Node {
        uint32_t lba;
        uint32_t parent;  // position of the parent, or NONE
        const char* name;
        uint16_t nameLength;
        bool hidden;
    };
    static const uint32_t NONE = UINT32_MAX;

    void link(uint32_t child, uint32_t parent, const DirEntry& e);
    void hideRelocationDirectory(const Directory& d, uint32_t position);
    size_t find(uint32_t lba) const;
    size_t positionOf(uint32_t lba) const;
    // Why the directory has no path, or null with its path's length.
    const char* measure(uint32_t lba, uint32_t& measured) const;

    mystl::vector<Node> _nodes;  // in block order, as the directories are
    uint32_t _root;
    // Each directory's path length, measured once; UNMEASURED until then.
    mutable mystl::vector<uint32_t> _lengths;
};

#endif
