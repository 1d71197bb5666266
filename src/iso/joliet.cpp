// Joliet descriptors and names.
#include "iso/joliet.h"

#include "iso/names.h"

namespace {
// Recognises a volume descriptor that announces Joliet and turns its big-endian 16-bit names into
// UTF-8. For one identifier, jolietName sets the two one-byte special forms aside, lets
// utf16beToUtf8 join units into code points that utf8Encode writes out, then cuts the version from
// the result. The output gets no terminating zero, so the returned length alone marks its end.
const size_t DESCRIPTOR_TYPE_AT = 0;
const size_t STANDARD_IDENTIFIER_AT = 1;
const size_t ESCAPE_SEQUENCES_AT = 88;
const size_t ESCAPE_SEQUENCES_LENGTH = 32;
const uint8_t SUPPLEMENTARY = 2;

const uint32_t REPLACEMENT = 0xFFFD;

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The bytes of one code point; at most 4.
size_t utf8Encode(uint32_t c, uint8_t* bytes) {
    if (c < 0x80) {
        bytes[0] = uint8_t(c);
        return 1;
    }
    if (c < 0x800) {
        bytes[0] = uint8_t(0xC0 | (c >> 6));
        bytes[1] = uint8_t(0x80 | (c & 0x3F));
        return 2;
    }
    // For example 0x20AC splits into 2, 2 and 0x2C, giving the bytes E2 82 AC.
    if (c < 0x10000) {
        bytes[0] = uint8_t(0xE0 | (c >> 12));
        bytes[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = uint8_t(0x80 | (c & 0x3F));
        return 3;
    }
    bytes[0] = uint8_t(0xF0 | (c >> 18));
    bytes[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = uint8_t(0x80 | (c & 0x3F));
    return 4;
}

// Reads two bytes, so the caller must have checked that i + 1 is still inside the input.
uint32_t unitAt(const uint8_t* in, size_t i) { return (uint32_t(in[i]) << 8) | in[i + 1]; }
}  // namespace

// The field may hold several escape sequences; any of the three marks Joliet.
int jolietLevel(const uint8_t* descriptor, size_t length) {
    // This one check covers the reads below, which all lie in the first 120 bytes.
    if (length < ESCAPE_SEQUENCES_AT + ESCAPE_SEQUENCES_LENGTH)
        return 0;
    static const char standard[] = "CD001";
    if (descriptor[DESCRIPTOR_TYPE_AT] != SUPPLEMENTARY)
        return 0;
    for (size_t i = 0; i < 5; ++i)
        if (descriptor[STANDARD_IDENTIFIER_AT + i] != uint8_t(standard[i]))
            return 0;
    const uint8_t* field = descriptor + ESCAPE_SEQUENCES_AT;
    // The scan moves one byte at a time, so a sequence is found at any offset; the first match
    // decides the level.
    for (size_t i = 0; i + 3 <= ESCAPE_SEQUENCES_LENGTH; ++i) {
        if (field[i] != '%' || field[i + 1] != '/')
            continue;
        if (field[i + 2] == '@')
            return 1;
        if (field[i + 2] == 'C')
            return 2;
        if (field[i + 2] == 'E')
            return 3;
    }
    return 0;
}

size_t utf16beToUtf8(const uint8_t* in, size_t length, char* out, size_t capacity) {
    size_t written = 0;
    size_t i = 0;
    while (i < length) {
        uint32_t c;
        if (length - i < 2) {
            c = REPLACEMENT;
            i += 1;
        } else {
            c = unitAt(in, i);
            i += 2;
            // The second unit is consumed only when it completes the pair; otherwise it is decoded
            // by itself in the next round.
            if (isHighSurrogate(c) && length - i >= 2 && isLowSurrogate(unitAt(in, i))) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (unitAt(in, i) - 0xDC00);
                i += 2;
            } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
                c = REPLACEMENT;
            }
        }
        uint8_t bytes[4];
        size_t n = utf8Encode(c, bytes);
        // `written` never exceeds `capacity`, so the subtraction cannot wrap.
        if (n > capacity - written)
            break;
        for (size_t k = 0; k < n; ++k)
            out[written + k] = char(bytes[k]);
        written += n;
    }
    return written;
}

size_t jolietName(const uint8_t* identifier, size_t length, char* out, size_t capacity) {
    if (identifierKind(identifier, length) != IdentifierKind::NAME) {
        if (capacity < 1)
            return 0;
        out[0] = char(identifier[0]);
        return 1;
    }
    size_t n = utf16beToUtf8(identifier, length, out, capacity);
    // Cutting after the conversion works on bytes because ';' and digits are single bytes in UTF-8
    // and never occur inside a longer character.
    return versionlessLength(reinterpret_cast<const uint8_t*>(out), n);
}
