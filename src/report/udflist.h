// The listings of a UDF tree. -l gives one block per directory, in the order
// of the walk, as it does for ISO 9660: the directory itself as ".", its
// parent as "..", then its entries in recorded order, each line the name
// filled to 20 columns, the size, the block of the entry's file entry and
// that of its directory's; a directory named a second time is a line of
// its directory's block but has no block of its own. --files gives the path
// of every entry below the root, depth first; an entry whose path would be
// longer than a host path can be is left out, with what lies below it. With
// -v each line starts with what `ls -l` shows: type and permissions, links,
// owner, group, size and modification time (UTC).
#ifndef QUORVEL_UDFLIST_H
#define QUORVEL_UDFLIST_H

#include "support/common.h"
#include "udf/udftree.h"
#include "support/zisofs.h"

class UdfListing {
public:
    // --files gives a file whose data the ISO tree marks as compressed
    // (`compressed`, may be null) its decoded size.
    explicit UdfListing(const UdfTree& tree, const MarkedExtents* compressed = nullptr)
        : _tree(tree), _compressed(compressed) {}

    // The listing of -l.
    void list(ostream2& os, bool detailed) const;
    // The listing of --files; a symbolic link's line ends " -> TARGET" with
    // -v. Returns how many entries it left out for their paths' length (what
    // lies below them not counted).
    size_t files(ostream2& os, bool detailed) const;

private:
    void listDirectory(ostream2& os, uint32_t d, const mystl::vector<uint32_t>& children, size_t from, size_t to,
                       bool detailed) const;
    void writeLine(ostream2& os, const char* name, size_t length, const UdfNode& n, uint32_t directory,
                   bool detailed) const;
    void writeDetails(ostream2& os, const UdfNode& n) const;
    uint64_t sizeOf(const UdfNode& n) const;

    const UdfTree& _tree;
    const MarkedExtents* _compressed;
};

#endif
