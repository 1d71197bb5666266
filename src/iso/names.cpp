// Identifiers read as names.
#include "iso/names.h"

// Sorts directory identifiers into kinds and measures how much of one is its name. Nothing is
// copied or changed: each length returned is that of a prefix of the caller's bytes. isoNameLength
// takes the version off first, since only then does the dot of an empty extension stand last.
IdentifierKind identifierKind(const uint8_t* identifier, size_t length) {
    if (length == 1 && identifier[0] == 0)
        return IdentifierKind::SELF;
    if (length == 1 && identifier[0] == 1)
        return IdentifierKind::PARENT;
    return IdentifierKind::NAME;
}

size_t versionlessLength(const uint8_t* name, size_t length) {
    size_t digits = 0;
    while (digits < length && name[length - 1 - digits] >= '0' && name[length - 1 - digits] <= '9')
        ++digits;
    // A name of digits alone has no byte left for a separator, and the subtraction below would
    // wrap.
    if (digits == 0 || digits == length)
        return length;
    size_t separator = length - 1 - digits;
    if (name[separator] != ';' || separator == 0)
        return length;
    return separator;
}

namespace {
bool onlyDots(const uint8_t* name, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (name[i] != '.')
            return false;
    return true;
}
}  // namespace

// A name of dots alone keeps them all, so that ".." never turns into ".".
size_t isoNameLength(const uint8_t* identifier, size_t length, bool isDirectory) {
    size_t n = versionlessLength(identifier, length);
    if (!isDirectory && n > 0 && identifier[n - 1] == '.' && !onlyDots(identifier, n))
        --n;
    return n;
}
