// The --json document's member of a tree of entries (the UDF tree's): each
// entry in the tree's order, each directory before what it holds, with its
// path, kind, attributes and where its data lies.
#ifndef QUORVEL_ENTRYJSON_H
#define QUORVEL_ENTRYJSON_H

#include "support/common.h"
#include "support/json.h"
#include "tree/entrytree.h"

// Writes the member "udf" of the open object: null without a tree.
void writeUdfMember(JsonWriter& j, const EntryTree* tree);

#endif
