// The report of directories that an image names more than once: a tree
// holds such a directory once, at its first name, and each other name as an
// entry refused as DIRECTORY_NAMED_AGAIN, of the directory's identity,
// which only such names and the directory have.
#ifndef QUORVEL_NAMEDAGAIN_H
#define QUORVEL_NAMEDAGAIN_H

#include "support/common.h"
#include "tree/entrytree.h"

// Names each second name of a directory on `err`, after the path the
// directory is held under; returns how many.
size_t reportDirectoriesNamedAgain(const EntryTree& entries, ostream2& err);

#endif
