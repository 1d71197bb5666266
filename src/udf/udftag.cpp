// Descriptor tags and their checks.
#include "udf/udftag.h"

namespace {
// Field offsets within a tag.
const size_t TAG_CHECKSUM = 4;
const size_t TAG_CRC = 8;
const size_t TAG_CRC_LENGTH = 10;
const size_t TAG_LOCATION = 12;

// The checksum is the sum, modulo 256, of the tag's bytes other than itself.
uint8_t checksum(const uint8_t* tag) {
    uint8_t sum = 0;
    for (size_t i = 0; i < UDF_TAG_SIZE; ++i)
        if (i != TAG_CHECKSUM)
            sum = uint8_t(sum + tag[i]);
    return sum;
}

// The CRC of each byte value followed by k zero bytes, for k from 0 to 7:
// eight bytes then cost eight look-ups that do not wait for one another,
// where a byte at a time each look-up waits for the one before.
struct CrcTables {
    uint16_t of[8][256];
    constexpr CrcTables() : of() {
        for (int i = 0; i < 256; ++i) {
            uint16_t crc = uint16_t(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) != 0 ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
            of[0][i] = crc;
        }
        for (int k = 1; k < 8; ++k)
            for (int i = 0; i < 256; ++i)
                of[k][i] = uint16_t((of[k - 1][i] << 8) ^ of[0][of[k - 1][i] >> 8]);
    }
};
constexpr CrcTables CRC_TABLES;
}  // namespace

// The CRC so far meets the first two bytes of each group of eight; every
// byte of the group then adds its value carried through the bytes after it.
uint16_t udfCrc(const uint8_t* p, size_t n) {
    const uint16_t(&t)[8][256] = CRC_TABLES.of;
    uint16_t crc = 0;
    for (; n >= 8; p += 8, n -= 8)
        crc = uint16_t(t[7][(crc >> 8) ^ p[0]] ^ t[6][(crc & 0xFF) ^ p[1]] ^ t[5][p[2]] ^ t[4][p[3]] ^
                       t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    for (; n > 0; ++p, --n)
        crc = uint16_t((crc << 8) ^ t[0][((crc >> 8) ^ *p) & 0xFF]);
    return crc;
}

const char* UdfTag::fault(uint32_t block) const {
    if (checksum(_d) != _d[TAG_CHECKSUM])
        return "tag checksum";
    if (le32(_d + TAG_LOCATION) != block)
        return "tag location";
    size_t crcLength = le16(_d + TAG_CRC_LENGTH);
    if (crcLength > _n - UDF_TAG_SIZE)
        return "CRC length exceeds the descriptor";
    if (udfCrc(_d + UDF_TAG_SIZE, crcLength) != le16(_d + TAG_CRC))
        return "CRC";
    return nullptr;
}

// A block that holds some other descriptor, or none, is named by its
// identifier before anything else is said about it.
void UdfTag::check(uint16_t expected, uint32_t block, const char* name) const {
    if (checksum(_d) == _d[TAG_CHECKSUM] && id() != expected) {
        ostringstream2 text;
        text << "tag identifier " << uint32_t(id()) << ", expected " << uint32_t(expected);
        brokenUdf(name, block, text.str().c_str());
    }
    const char* what = fault(block);
    if (what != nullptr)
        brokenUdf(name, block, what);
}

void brokenUdf(const char* name, uint64_t block, const char* what) {
    ostringstream2 text;
    text << "Broken UDF " << name << " at block " << block << ": " << what;
    throw Failure(text.str());
}
