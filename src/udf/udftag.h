// The 16-byte tag that opens every UDF descriptor, and the checks that show a
// block holds the descriptor it should: the tag's checksum, its identifier,
// the location it records and the CRC of the descriptor's body.
#ifndef QUORVEL_UDFTAG_H
#define QUORVEL_UDFTAG_H

#include "support/common.h"

// Tag identifiers of the descriptors this reader takes in.
enum UdfTagId : uint16_t {
    UDF_SPARING_TABLE = 0,
    UDF_PRIMARY_VOLUME = 1,
    UDF_ANCHOR = 2,
    UDF_VOLUME_POINTER = 3,
    UDF_IMPLEMENTATION_USE = 4,
    UDF_PARTITION = 5,
    UDF_LOGICAL_VOLUME = 6,
    UDF_UNALLOCATED_SPACE = 7,
    UDF_TERMINATING = 8,
    UDF_FILE_SET = 256,
    UDF_FILE_IDENTIFIER = 257,
    UDF_ALLOCATION_EXTENT = 258,
    UDF_FILE_ENTRY = 261,
    UDF_EXTENDED_FILE_ENTRY = 266,
};

const size_t UDF_TAG_SIZE = 16;

// CRC-16 of n bytes as descriptor tags record it: CCITT polynomial 0x1021,
// starting from 0, most significant bit first.
uint16_t udfCrc(const uint8_t* p, size_t n);

// The tag at the start of a descriptor of n bytes. REQUIRES: n >= UDF_TAG_SIZE.
class UdfTag {
public:
    UdfTag(const uint8_t* descriptor, size_t n) : _d(descriptor), _n(n) {}

    uint16_t id() const { return le16(_d); }
    // Why the tag does not hold for a descriptor read from `block`, or null
    // when its checksum, recorded location and CRC are all right.
    const char* fault(uint32_t block) const;
    // Throws "Broken UDF <name> at block <block>: <fault>" when the tag does
    // not hold or does not carry the identifier `expected`.
    void check(uint16_t expected, uint32_t block, const char* name) const;

private:
    const uint8_t* _d;
    size_t _n;
};

// Throws "Broken UDF <name> at block <block>: <what>".
[[noreturn]] void brokenUdf(const char* name, uint64_t block, const char* what);

#endif
