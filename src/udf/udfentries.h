// The UDF tree read into the tree of entries: the one place that decides
// which UDF entry stands in the results. In each directory the first entry
// of a name wins and the others are refused (directories are names too, and
// a refused directory takes what it holds with it); a second name of a
// directory is refused as such; the names of one file entry share its
// identity; a file's extents become its sections.
#ifndef QUORVEL_UDFENTRIES_H
#define QUORVEL_UDFENTRIES_H

#include "support/common.h"
#include "support/zisofs.h"
#include "tree/entrytree.h"
#include "udf/udftree.h"

// Takes the nodes of a UDF walk, in its order, into an empty tree of
// entries: node i becomes entry i. The names and link targets stay in the
// UDF tree's pool, which must outlive the entries. A file whose one
// recorded extent `compressed` marks (may be null) gets that mark as its
// encoding.
class UdfEntryBuilder : public UdfNodeSink {
public:
    UdfEntryBuilder(EntryTree& entries, const MarkedExtents* compressed) : _entries(entries), _compressed(compressed) {}
    void take(const UdfNode& n, uint32_t number, const UdfExtent* extents) override;
    // Once the last node is taken: refuses the names given twice, and
    // gives the names of one file entry their identity.
    void finish();

private:
    void refuseNamesGivenTwice();
    void refuseNamesGivenTwiceBySorting();
    void findHardLinks();
    void findHardLinksBySorting();

    EntryTree& _entries;
    const MarkedExtents* _compressed;
    mystl::vector<uint64_t> _icbs;  // where each entry's file entry lies, as one number
};


#endif
