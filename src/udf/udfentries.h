// The UDF tree read into the tree of entries: the one place that decides
// which UDF entry stands in the results. In each directory the first entry
// of a name wins and the others are refused (directories are names too, and
// a refused directory takes what it holds with it); a second name of a
// directory is refused as such; the names of one file entry share an
// identity; a file's extents become its sections.
#ifndef QUORVEL_UDFENTRIES_H
#define QUORVEL_UDFENTRIES_H

#include "support/common.h"
#include "support/zisofs.h"
#include "tree/entrytree.h"
#include "udf/udftree.h"

// Fills `entries`, which must be empty, from `udf`: entry i is node i. The
// names and link targets stay in udf's pool, so udf must outlive entries. A
// file whose one recorded extent `compressed` marks (may be null) gets that
// mark as its encoding.
void readUdfEntries(const UdfTree& udf, EntryTree& entries, const MarkedExtents* compressed = nullptr);

#endif
