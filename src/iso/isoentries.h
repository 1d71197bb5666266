// The ISO 9660 builder of the tree of entries: every file, link and special
// file of the records, every directory that the chosen name space names,
// and the one place that decides which record is an entry, what kind of
// entry, with which data and attributes. Not the further sections of a file
// (they are its data), not an associated file, not a record that stands for
// a relocated directory (the directory stands at its real place); and with
// host names, of the records of one directory that give one name, only the
// first (or the highest version) is not refused.
#ifndef QUORVEL_ISOENTRIES_H
#define QUORVEL_ISOENTRIES_H

#include "iso/directory.h"
#include "iso/pathtable.h"
#include "support/common.h"
#include "tree/entrytree.h"

// Which tree the builder makes of the records.
enum class IsoTreeView {
    // The tree the host would hold, which the extraction and --verify read:
    // each directory once, where the chosen name space's paths put it, named
    // as they name it, with the attributes of its own "." record; in each
    // directory its subdirectories first, then its other entries in record
    // order.
    HOST,
    // The tree as the records show it, which the full-path listing reads.
    // It differs from HOST in these alone: the records are walked depth first
    // from the root, each directory's entries in record order, a directory
    // among them where its record stands (for Rock Ridge the record that
    // stands for a relocated directory) and named by it; each directory is
    // walked from the first record that leads to it, and a later one, or one
    // whose directory was not read, is an entry that holds nothing (the
    // later one refused as DIRECTORY_NAMED_AGAIN); a directory whose path
    // would be longer than a host path can be is not walked from there, so
    // that a shorter record of it walks it. No name given twice is refused,
    // and a directory that the paths hide is no entry at all. Each entry has
    // the attributes of its record in its parent, and their `size` is what
    // the record says the entry holds (a file's data decoded, a relocated
    // directory's own extent).
    RECORDS,
};

// Fills the empty `tree` from `directories`, whose directories `paths` names
// from the root at `rootLba`. With `hostNames` Rock Ridge says what kind of
// file a record is, and names given twice are refused; without, every record
// is a plain file and the last of a name replaces the others on the host.
// The names are those of the records and of `paths`, not copied: the tree
// lives no longer than they do. With `releaseRecords` the records of each
// directory are given back once its entries stand in the tree, for a run
// that reads them no more (their names stay in the pool).
void buildIsoTree(Directories& directories, const DirectoryPaths& paths, uint32_t rootLba, bool hostNames,
                  bool releaseRecords, EntryTree& tree, IsoTreeView view = IsoTreeView::HOST);

#endif
