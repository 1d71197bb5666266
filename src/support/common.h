// Shared by the program's sources: the support library without qualification,
// and the decoding of numbers as an image stores them.
#ifndef QUORVEL_COMMON_H
#define QUORVEL_COMMON_H

#include "support/mystl.h"

using namespace mystl;

// Numbers in an image are stored least significant byte first (LE), most
// significant first (BE), or both; these read them whatever the host's order.
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The offset from GMT, in minutes, of the zone byte of an ISO 9660 date
// (a directory record's, a descriptor's, a Rock Ridge time's): 15-minute
// steps from -48 to +52. Outside that range (genisoimage writes -96 for
// dates from 2037 on) the date is taken at GMT, the one rule for every
// report and for the times an extraction gives.
inline int isoZoneMinutes(uint8_t zone) {
    int steps = int(int8_t(zone));
    return steps < -48 || steps > 52 ? 0 : steps * 15;
}

// The image's addressing unit.
const uint32_t BLOCK_SIZE = 2048;

#endif
