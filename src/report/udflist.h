// The listings of a UDF tree. -l gives one block per directory, in the order
// of the walk, as it does for ISO 9660: the directory itself as ".", its
// parent as "..", then its entries in recorded order, each line the name
// filled to 20 columns, the size, the block of the entry's file entry and
// that of its directory's; a directory named a second time is a line of
// its directory's block but has no block of its own. With -v each line
// starts with what `ls -l` shows: type and permissions, links, owner, group,
// size and modification time (UTC).
#ifndef QUORVEL_UDFLIST_H
#define QUORVEL_UDFLIST_H

#include "support/common.h"
#include "udf/udftree.h"

class UdfListing {
public:
    explicit UdfListing(const UdfTree& tree) : _tree(tree) {}

    // The listing of -l.
    void list(ostream2& os, bool detailed) const;

private:
    void listDirectory(ostream2& os, uint32_t d, const mystl::vector<uint32_t>& children, size_t from, size_t to,
                       bool detailed) const;
    void writeLine(ostream2& os, const char* name, size_t length, const UdfNode& n, uint32_t directory,
                   bool detailed) const;
    void writeDetails(ostream2& os, const UdfNode& n) const;

    const UdfTree& _tree;
};

#endif
