// The brief listing (-l) of a tree of entries, one block per directory in
// the tree's order, as the listing of ISO 9660 records gives it: the
// directory itself as ".", its parent as "..", then its entries in recorded
// order, each line the name filled to 20 columns, the size the image
// records, the block where the entry is recorded and that of its
// directory. It lists what the image records, the entries that the tree's
// builder refuses too; a second name of a directory is a line of its
// directory's block but has no block of its own. With details each line
// starts with what `ls -l` shows: type and permissions, links, owner, group,
// size and modification time (UTC). The sizes and details are the tree's
// attributes: a tree that keeps none shows sizes of 0.
#ifndef QUORVEL_DIRECTORYLISTING_H
#define QUORVEL_DIRECTORYLISTING_H

#include "support/common.h"
#include "tree/entrytree.h"

class DirectoryListing {
public:
    explicit DirectoryListing(const EntryTree& tree) : _tree(tree) {}

    void write(ostream2& os, bool detailed) const;

private:
    void writeDirectory(ostream2& os, uint32_t d, const uint32_t* children, size_t count, bool detailed) const;
    void writeLine(ostream2& os, const char* name, size_t length, const Entry& e, const Entry& directory,
                   bool detailed) const;

    const EntryTree& _tree;
};

#endif
