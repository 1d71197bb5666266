// UDF timestamps (12 bytes: type and time zone, then the local date and time
// down to microseconds) as seconds since 1970-01-01 00:00 UTC.
#ifndef QUORVEL_UDFTIME_H
#define QUORVEL_UDFTIME_H

#include "support/common.h"

struct UdfTime {
    int64_t seconds;  // since 1970-01-01 00:00:00 UTC
    uint32_t nanoseconds;
    bool known;  // false for a zero or impossible date; the rest is then 0
};

const size_t UDF_TIMESTAMP_SIZE = 12;

// Decodes the 12 bytes at p. A local time (type 1) has its zone's offset
// (minutes east of UTC, a 12-bit signed number) taken off; an unspecified
// zone (-2047) and the other types are taken as UTC.
UdfTime decodeUdfTime(const uint8_t* p);

#endif
