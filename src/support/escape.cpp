// Names made safe to print.
#include "support/escape.h"

namespace {
// Taking the byte as unsigned matters: as a negative char, 0x80 and above would pass the test
// below 0x20 and UTF-8 names would come out in octal.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The bytes that stand for themselves are written in runs, one write each.
void writeRun(ostream2& os, const char* from, const char* to) {
    // Two escaped bytes side by side, or one at the very start, leave an empty run between them.
    if (to > from)
        os.write(from, size_t(to - from));
}

void writeOctal(ostream2& os, unsigned char c) {
    // The top two bits, then three and three: 0x1B gives 0, 3, 3 and so \033, 0x7F gives \177.
    // There is no terminating zero, so sizeof is exactly the four characters to write.
    const char code[4] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)), char('0' + (c & 7))};
    os.write(code, sizeof(code));
}
}  // namespace

namespace {
// A backslash as two, each control byte in octal, and with `slashes` a '/'
// in octal too.
void writeEscapedWith(ostream2& os, const char* text, size_t length, bool slashes) {
    const char* run = text;
    const char* end = text + length;
    for (const char* p = text; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c != '\\' && !isControl(c) && (c != '/' || !slashes))
            continue;
        writeRun(os, run, p);
        if (c == '\\')
            os.write("\\\\", 2);
        else
            writeOctal(os, c);
        // The next run starts past the escaped byte, which has already been written in its other
        // form.
        run = p + 1;
    }
    // Writes what follows the last escape, or the whole text when nothing needed one.
    writeRun(os, run, end);
}
}  // namespace

void writeEscaped(ostream2& os, const char* text, size_t length) { writeEscapedWith(os, text, length, false); }

void writeNameEscaped(ostream2& os, const char* name, size_t length) { writeEscapedWith(os, name, length, true); }

void writeControlsEscaped(ostream2& os, const char* text, size_t length) {
    const char* run = text;
    const char* end = text + length;
    for (const char* p = text; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!isControl(c))
            continue;
        writeRun(os, run, p);
        writeOctal(os, c);
        run = p + 1;
    }
    writeRun(os, run, end);
}

void writeEscaped(ostream2& os, const char* text) { writeEscaped(os, text, mystl::strlen(text)); }

// These widths must stay in step with writeEscaped: a, backslash, newline count 1 + 2 + 4 = 7. A
// '/' counts as one, so the sum does not fit writeNameEscaped.
size_t escapedLength(const char* text, size_t length) {
    size_t shown = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        shown += c == '\\' ? 2 : isControl(c) ? 4 : 1;
    }
    return shown;
}
