// The ISO 9660 builder of the tree of entries: every file, link and special
// file of the records, every directory that the chosen name space names,
// and the one place that decides which record is an entry. Not the further
// sections of a file (they are its data), not an associated file, not a
// record that stands for a relocated directory (the directory stands at its
// real place); and with host names, of the records of one directory that
// give one name, only the first (or the highest version) is not refused.
#ifndef QUORVEL_ISOENTRIES_H
#define QUORVEL_ISOENTRIES_H

#include "iso/directory.h"
#include "iso/pathtable.h"
#include "support/common.h"
#include "tree/entrytree.h"

// Fills the empty `tree` from `directories`, whose directories `paths` names
// from the root at `rootLba`. With `hostNames` Rock Ridge says what kind of
// file a record is, and names given twice are refused; without, every record
// is a plain file and the last of a name replaces the others on the host.
// The names are those of the records and of `paths`, not copied: the tree
// lives no longer than they do. With `releaseRecords` the records of each
// directory are given back once its entries stand in the tree, for a run
// that reads them no more (their names stay in the pool).
void buildIsoTree(Directories& directories, const DirectoryPaths& paths, uint32_t rootLba, bool hostNames,
                  bool releaseRecords, EntryTree& tree);

#endif
