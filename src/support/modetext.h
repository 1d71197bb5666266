// The ten characters that `ls -l` shows for a mode, which the listings and
// the --json document write alike.
#ifndef QUORVEL_MODETEXT_H
#define QUORVEL_MODETEXT_H

#include "support/common.h"

// The ten characters `ls -l` shows for a mode: the kind of file
// (`unknownKind` for a kind that is none), then read, write and execute for
// owner, group and others, with the setuid, setgid and sticky bits.
void modeText(uint32_t mode, char unknownKind, char (&text)[10]);

#endif
