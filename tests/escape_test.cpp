// How names are made safe to print: control bytes as octal escapes, backslashes doubled,
// every other byte (UTF-8 included) unchanged, and nothing cut short.
#include "support/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Keeps everything written to it, however long.
class CapturedOutput : public ostream2 {
public:
    std::string text;

protected:
    // Appends by count, so a zero byte in the output is kept rather than ending the text.
    void emit(const char* s, size_t n) override { text.append(s, n); }
};

std::string escaped(const std::string& bytes) {
    CapturedOutput os;
    writeEscaped(os, bytes.data(), bytes.size());
    return os.text;
}

struct EscapeCase {
    const char* what;
    std::string bytes;
    std::string shown;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its label instead
// of dumping its bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.what; }

// Stands above the table because globals of one file are initialised in order and the table copies
// it. Each byte becomes four characters, so 1200 are expected.
const std::string kThreeHundredEscapes(300, '\x1b');

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Octal escapes have three digits: 0x7f is 1*64 + 7*8 + 7, hence \177. The text with a zero byte
// needs its explicit length, or the string would end at "A".
const EscapeCase kEscapeCases[] = {
    {"plain text", "README.TXT", "README.TXT"},
    {"nothing", "", ""},
    {"a colour sequence", "\x1b[31mRED\x1b[0m", "\\033[31mRED\\033[0m"},
    {"line end, carriage return and tab", "A\nB\rC\tD", "A\\012B\\015C\\011D"},
    {"a zero byte inside the text", std::string("A\0B", 3), "A\\000B"},
    {"a control byte at either end", "\x01MID\x1f", "\\001MID\\037"},
    {"the edges of the control bytes", "\x1f\x20\x7e\x7f", "\\037 ~\\177"},
    {"a backslash", "A\\B", "A\\\\B"},
    {"an escape spelt out cannot pass for one", "\\033", "\\\\033"},
    {"UTF-8 and other bytes from 0x80 up", "caf\xc3\xa9 \x80\xff", "caf\xc3\xa9 \x80\xff"},
    {"a text far longer than a string2 holds", kThreeHundredEscapes, repeated("\\033", 300)},
};

class EscapedBytes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapedBytes, WritesTheBytesSafely) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(c.shown, escaped(c.bytes));
    // The length must count the characters written, not the bytes read: A\B is three bytes but
    // four characters.
    EXPECT_EQ(c.shown.size(), escapedLength(c.bytes.data(), c.bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, EscapedBytes, ::testing::ValuesIn(kEscapeCases));

TEST(Escape, WritesOnlyTheBytesItIsGiven) {
    // The literal is split because a hex escape would otherwise take C and D as further digits.
    const char text[] = "AB\x1b" "CD";
    CapturedOutput os;
    writeEscaped(os, text, 2);
    EXPECT_EQ("AB", os.text);
    EXPECT_EQ(2u, escapedLength(text, 2));
}

TEST(Escape, ZeroTerminatedTextEndsAtItsFirstZeroByte) {
    CapturedOutput os;
    writeEscaped(os, "X\x1b\\Y\0Z");
    EXPECT_EQ("X\\033\\\\Y", os.text);
}

}  // namespace
