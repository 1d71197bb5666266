// The fields that `ls -l` shows and the listings show alike: a mode, a time
// in UTC, and the details of an entry.
#ifndef QUORVEL_LSFIELDS_H
#define QUORVEL_LSFIELDS_H

#include "support/common.h"
#include "support/modetext.h"
#include "tree/entrytree.h"

// Writes "YYYY-MM-DD HH:MM" in UTC for seconds since 1970.
void writeTime(ostream2& os, int64_t seconds);
// Writes modeText, a kind that is none shown as a plain file's.
void writeMode(ostream2& os, uint32_t mode);
// Writes what `ls -l` shows of entry e before its name, each field followed
// by a blank: type and permissions, links, owner, group, `size` and
// modification time (UTC). Where the image records no mode, what a
// read-only file system shows: directories 0555, links 0777, everything
// else 0444, no links, owner 0. An owner that the image leaves unspecified
// shows as the number that stands for it, 4294967295.
void writeEntryDetails(ostream2& os, const EntryTree& tree, const Entry& e, uint64_t size);

#endif
