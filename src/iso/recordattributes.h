// The attributes an ISO 9660 record gives a file on the host: from Rock
// Ridge where present and otherwise from the directory record itself.
#ifndef QUORVEL_RECORDATTRIBUTES_H
#define QUORVEL_RECORDATTRIBUTES_H

#include "host/attributes.h"
#include "support/common.h"
#include "iso/directory.h"

#include <sys/types.h>

// Seconds since 1970 UTC of a directory record's recording date, its offset
// from GMT applied (an offset outside -48 to +52 quarter hours counts as 0);
// false for a date that cannot be one.
bool recordingTime(const SFile& record, int64_t& seconds);

// The attributes to give `e`: Rock Ridge's mode, owner and times where it
// has them; else 0644 for a file and 0755 for a directory less `umask`, and
// the recording date for both times.
HostAttributes attributesOf(const DirEntry& e, bool isDirectory, mode_t umask);

#endif
