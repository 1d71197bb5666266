// The key that brings together the entries whose data is one: the start and
// length of the first section, the number of sections and a hash of them
// all. Entries with equal keys are candidates; their sections are compared,
// so a hash that collides never takes two data for one.
#ifndef QUORVEL_DATAKEY_H
#define QUORVEL_DATAKEY_H

#include "support/common.h"
#include "tree/entrytree.h"

struct DataKey {
    uint64_t start;  // a run of zeros counts as starting at 0
    uint64_t length;
    uint32_t count;
    uint64_t hash;
    uint32_t item;  // the caller's number of the entry
};

DataKey dataKeyOf(const EntryTree& tree, const Entry& e, uint32_t item);
// By start, length, count, hash, then item.
bool byDataKey(const DataKey& a, const DataKey& b);
// Whether the keys are equal but for their items.
bool sameDataKey(const DataKey& a, const DataKey& b);
// Whether the two entries' sections are the same, one by one.
bool sameSections(const EntryTree& tree, const Entry& a, const Entry& b);

#endif
