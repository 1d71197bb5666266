// The fields that `ls -l` shows and the listings show alike: the ten
// characters of a mode and a time in UTC.
#ifndef QUORVEL_LSFIELDS_H
#define QUORVEL_LSFIELDS_H

#include "support/common.h"

// Writes "YYYY-MM-DD HH:MM" in UTC for seconds since 1970.
void writeTime(ostream2& os, int64_t seconds);
// The ten characters `ls -l` shows for a mode: the kind of file
// (`unknownKind` for a kind that is none), then read, write and execute for
// owner, group and others, with the setuid, setgid and sticky bits.
void modeText(uint32_t mode, char unknownKind, char (&text)[10]);
// Writes modeText, a kind that is none shown as a plain file's.
void writeMode(ostream2& os, uint32_t mode);

#endif
