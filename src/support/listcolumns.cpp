// The columns of the brief directory listing.
#include "support/listcolumns.h"

#include "support/escape.h"

namespace {
size_t decimalDigits(uint64_t n) {
    size_t digits = 1;
    for (; n >= 10; n /= 10)
        ++digits;
    return digits;
}

// The columns a name takes once escaped: UTF-8 names count by characters,
// so a byte that continues a character takes none.
size_t columnsOf(const char* name, size_t length, bool byCharacter) {
    size_t shown = escapedLength(name, length);
    if (byCharacter)
        for (size_t i = 0; i < length; ++i)
            if ((uint8_t(name[i]) & 0xC0) == 0x80)
                --shown;
    return shown;
}
}  // namespace

bool writeListedName(ostream2& os, const char* name, size_t length, bool byCharacter) {
    size_t shown = columnsOf(name, length, byCharacter);
    writeEscaped(os, name, length);
    if (shown < NAME_COLUMNS) {
        os << string2(NAME_COLUMNS - shown, ' ');
        return true;
    }
    return name[length - 1] == ' ';
}

// A number that fills the column would run into the text before it, unless
// that ends in a blank; one blank then keeps the two apart.
void writeNumberColumn(ostream2& os, uint64_t n, int columns, bool afterBlank) {
    if (!afterBlank && decimalDigits(n) >= size_t(columns))
        os << " ";
    os << setw(columns) << n;
}
