// Joliet: the supplementary volume descriptor that announces UCS-2 names,
// and the conversion of its big-endian UTF-16 identifiers to UTF-8 names.
#ifndef QUORVEL_JOLIET_H
#define QUORVEL_JOLIET_H

#include "support/common.h"

// The Joliet level (1, 2 or 3) of a descriptor block of `length` bytes, or 0
// when it is not a Joliet descriptor: a supplementary descriptor (type 2,
// "CD001") whose escape sequences field (32 bytes at offset 88) holds
// "%/@", "%/C" or "%/E".
int jolietLevel(const uint8_t* descriptor, size_t length);

// Bytes enough for the UTF-8 form of any identifier of up to 255 bytes.
const size_t JOLIET_NAME_CAPACITY = 384;

// Writes the UTF-8 form of `length` bytes of big-endian UTF-16 to `out`, at
// most `capacity` bytes and never part of a character, and returns the
// number of bytes written. A surrogate pair gives one 4-byte character; an
// unpaired surrogate, and a last odd byte, give U+FFFD.
size_t utf16beToUtf8(const uint8_t* in, size_t length, char* out, size_t capacity);

// A Joliet identifier as a UTF-8 name, without its ";N" version; returns its
// length. The one-byte identifiers 0x00 and 0x01 (the directory itself and
// its parent) are copied as they are. REQUIRES: capacity >=
// JOLIET_NAME_CAPACITY when length <= 255, so that the name is never cut.
size_t jolietName(const uint8_t* identifier, size_t length, char* out, size_t capacity);

#endif
