// Shared by the program's sources: the support library without qualification,
// and the decoding of numbers as an image stores them.
#ifndef QUORVEL_COMMON_H
#define QUORVEL_COMMON_H

#include "mystl.h"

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

// The image's addressing unit.
const uint32_t BLOCK_SIZE = 2048;

#endif
