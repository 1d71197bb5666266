// Joliet: recognizing the descriptor by its escape sequences, UTF-16 to UTF-8
// conversion with surrogates and bounded output, names without their
// version, and the root directory of real images from genisoimage and xorriso.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "isobuilder.h"
#include "iso/joliet.h"
#include "iso/names.h"
#include "suspbuilder.h"
#include "testsupport.h"

using namespace isotest;

namespace {

// Drives the Joliet functions with raw byte strings and compares plain results: the level read
// from a descriptor block, the UTF-8 made from big-endian UTF-16, and the name left once the
// version is gone. The table tests take these one at a time. The image tests then chain them as a
// reader would: find the descriptor, follow its root directory record, convert each identifier.
// Inputs are std::string buffers passed as pointers into them, valid only while the string lives.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// ---------------------------------------------------------------- descriptor

std::string descriptorWith(uint8_t type, const std::string& escapes, const std::string& ident = "CD001") {
    VolumeFields fields;
    fields.type = type;
    fields.ident = ident;
    fields.escapeSequences = escapes;
    return volumeDescriptor(fields);
}

// The escape field is the 32 bytes at offsets 88 to 119. After 29 spaces a three-byte sequence
// fills 117 to 119 and still counts; after 30 its last byte would fall outside. The length cases
// use the same border: 120 bytes hold the whole field and give level 3, while 119 give 0 although
// the sequence itself stands at the field's start.
TEST(JolietLevel, ReadFromTheEscapeSequences) {
    struct Case {
        const char* what;
        std::string descriptor;
        size_t length;  // 0: the whole block
        int level;
    } cases[] = {
        {"level 1", descriptorWith(2, "%/@"), 0, 1},
        {"level 2", descriptorWith(2, "%/C"), 0, 2},
        {"level 3", descriptorWith(2, "%/E"), 0, 3},
        {"after another sequence", descriptorWith(2, "%(B%/E"), 0, 3},
        {"at the end of the field", descriptorWith(2, std::string(29, ' ') + "%/C"), 0, 2},
        {"cut by the end of the field", descriptorWith(2, std::string(30, ' ') + "%/"), 0, 0},
        {"no sequences", descriptorWith(2, ""), 0, 0},
        {"another final byte", descriptorWith(2, "%/F"), 0, 0},
        {"the escape without its slash", descriptorWith(2, "%@"), 0, 0},
        {"a primary descriptor", descriptorWith(1, "%/E"), 0, 0},
        {"a partition descriptor", descriptorWith(3, "%/E"), 0, 0},
        {"another standard identifier", descriptorWith(2, "%/E", "CD002"), 0, 0},
        {"bytes up to the field's end", descriptorWith(2, "%/E"), 120, 3},
        {"one byte fewer", descriptorWith(2, "%/E"), 119, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.level, jolietLevel(bytes(c.descriptor), c.length ? c.length : c.descriptor.size())) << c.what;
}

// The byte just after the field is the volume set size; a '@' or 'E' there
// must not complete a sequence that the field cuts.
TEST(JolietLevel, DoesNotReadPastTheField) {
    std::string d = descriptorWith(2, std::string(30, ' ') + "%/");
    // The '%' and '/' sit at offsets 118 and 119, so a scan that ran one byte too far would read
    // "%/@" and answer level 1.
    d[120] = '@';
    EXPECT_EQ(0, jolietLevel(bytes(d), d.size()));
}

// ---------------------------------------------------------------- UTF-16

struct ConversionCase {
    const char* what;
    std::string in;  // big-endian UTF-16 bytes
    std::string out;
};

class Utf16Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Utf16Conversion, GivesUtf8) {
    const ConversionCase& c = GetParam();
    char out[64];
    // The result is a byte count, not a terminated string, and building the string from both keeps
    // a NUL inside a name. The longest expected output is 12 bytes, so capacity plays no part in
    // this table.
    const size_t n = utf16beToUtf8(bytes(c.in), c.in.size(), out, sizeof(out));
    EXPECT_EQ(c.out, std::string(out, n)) << c.what;
}

// U+FFFD in UTF-8. The table expects one for each surrogate without its partner and one for an odd
// byte at the end, with the units around it still converted.
const std::string FFFD = "\xEF\xBF\xBD";

// Inputs with zero bytes give std::string an explicit length, since a plain literal would end at
// the first NUL. Some literals are split before a letter because a hex escape also takes in the
// hex digits that follow it.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf16Conversion,
    ::testing::Values(
        ConversionCase{"empty", "", ""},
        ConversionCase{"ASCII", utf16be(u"README.TXT;1"), "README.TXT;1"},
        ConversionCase{"two-byte characters", utf16be(u"Grüße"), "Gr\xC3\xBC\xC3\x9F" "e"},
        ConversionCase{"three-byte characters", utf16be(u"日本語"), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        ConversionCase{"the edges of each length", utf16be(u"\u007F\u0080\u07FF\u0800\uFFFF"),
                       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        ConversionCase{"a surrogate pair", utf16be(u"a\U0001F600b"), "a\xF0\x9F\x98\x80" "b"},
        ConversionCase{"the first and last pairs", utf16be(u"\U00010000\U0010FFFF"),
                       "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        ConversionCase{"a high surrogate at the end", std::string("\x00" "a\xD8\x3D", 4), "a" + FFFD},
        ConversionCase{"a high surrogate before a letter", std::string("\xD8\x3D\x00" "b", 4), FFFD + "b"},
        ConversionCase{"a lone low surrogate", std::string("\xDE\x00\x00" "c", 4), FFFD + "c"},
        ConversionCase{"a pair in the wrong order", std::string("\xDE\x00\xD8\x3D", 4), FFFD + FFFD},
        ConversionCase{"two highs, then a low", std::string("\xD8\x3D\xD8\x3D\xDE\x00", 6),
                       FFFD + "\xF0\x9F\x98\x80"},
        ConversionCase{"an odd byte at the end", std::string("\x00" "a\x00", 3), "a" + FFFD},
        ConversionCase{"one byte alone", std::string("\x41", 1), FFFD},
        ConversionCase{"NUL and slash stay", std::string("\x00\x00\x00/\x00x", 6), std::string("\0/x", 3)}));

TEST(Utf16Conversion, StopsBeforeACharacterThatDoesNotFit) {
    // The characters take 1, 1, 3 and 4 bytes, so the output can end at 1, 2, 5 or 9. Capacity 4
    // leaves two bytes after "ab", too few for the third character, and 8 leaves three where the
    // last one needs four.
    const std::string in = utf16be(u"ab日\U0001F600");
    struct Case {
        size_t capacity;
        std::string out;
    } cases[] = {
        {0, ""},
        {2, "ab"},
        {4, "ab"},
        {5, "ab\xE6\x97\xA5"},
        {8, "ab\xE6\x97\xA5"},
        {9, "ab\xE6\x97\xA5\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        // The '#' filling shows a write past the returned count even when it stays within the
        // capacity.
        std::string out(16, '#');
        const size_t n = utf16beToUtf8(bytes(in), in.size(), &out[0], c.capacity);
        EXPECT_EQ(c.out, out.substr(0, n)) << c.capacity;
        EXPECT_EQ(std::string(16 - n, '#'), out.substr(n)) << "wrote past what it returned, capacity " << c.capacity;
    }
}

// The longest identifier, all three-byte characters and an odd byte, fills the
// capacity exactly.
TEST(Utf16Conversion, LongestIdentifierFitsTheNameCapacity) {
    // 127 units make 254 bytes and the odd one 255, the most a one-byte identifier length can
    // state. The output is 127 * 3 bytes plus 3 for the replacement character, so the capacity
    // must be 384.
    const std::string in = utf16be(std::u16string(127, u'\uFFFF')) + "x";
    ASSERT_EQ(255u, in.size());
    std::string out(JOLIET_NAME_CAPACITY, '#');
    const size_t n = jolietName(bytes(in), in.size(), &out[0], out.size());
    EXPECT_EQ(JOLIET_NAME_CAPACITY, n);
    EXPECT_EQ(FFFD, out.substr(n - 3));
}

// ---------------------------------------------------------------- names

TEST(JolietName, DropsTheVersionAndKeepsSelfAndParent) {
    // A version is a semicolon with digits after it and a name before it; lacking one of these,
    // the text stays whole. The one-byte identifiers 0 and 1 pass through unchanged, where the
    // converter would turn a lone byte into a replacement character.
    struct Case {
        const char* what;
        std::string identifier;
        std::string name;
    } cases[] = {
        {"a file", utf16be(u"Read Me.txt;1"), "Read Me.txt"},
        {"many version digits", utf16be(u"a;32767"), "a"},
        {"no version", utf16be(u"Mixed Case Dir"), "Mixed Case Dir"},
        {"a bare semicolon stays", utf16be(u"name;"), "name;"},
        {"a semicolon inside stays", utf16be(u"a;b"), "a;b"},
        {"a version that is the whole name stays", utf16be(u";1"), ";1"},
        {"a version after a surrogate pair", utf16be(u"\U0001F600;1"), "\xF0\x9F\x98\x80"},
        {"a trailing dot stays", utf16be(u"name.;1"), "name."},
        {"the directory itself", std::string(1, '\0'), std::string(1, '\0')},
        {"its parent", "\x01", "\x01"},
        {"a UTF-16 NUL is a name of one NUL byte", std::string(2, '\0'), std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        char out[JOLIET_NAME_CAPACITY];
        const size_t n = jolietName(bytes(c.identifier), c.identifier.size(), out, sizeof(out));
        EXPECT_EQ(c.name, std::string(out, n)) << c.what;
    }
}

// ---------------------------------------------------------------- real images

uint32_t le32At(const std::string& b, size_t at) {
    // Without the uint8_t casts a char of 0x80 or more could be negative, and its sign bits would
    // spread over the higher bytes.
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

class JolietImages : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& name : names) {
            // SubDir must be a directory, so it comes into being through a file written inside it,
            // which must not show up among the root's names.
            if (name == "SubDir")
                writeFile(dir.path("src/SubDir/inner.txt"), "x");
            else
                writeFile(dir.path("src/" + name), name);
        }
    }

    // The names of the Joliet root directory's records, self and parent left out.
    void check(const std::string& iso) {
        const std::string image = readFile(iso);
        int level = 0;
        std::string svd;
        // Descriptors start at block 16 and end with type 255; the two limits stop the search in
        // an image without a terminator.
        for (uint32_t block = 16; block < 48 && (block + 1) * kBlockSize <= image.size(); ++block) {
            const std::string d = image.substr(block * kBlockSize, kBlockSize);
            if (uint8_t(d[0]) == 255)
                break;
            const int l = jolietLevel(bytes(d), d.size());
            if (uint8_t(d[0]) != 2) {
                EXPECT_EQ(0, l) << "descriptor at block " << block;
            }
            if (l > 0 && level == 0) {
                level = l;
                svd = d;
            }
        }
        ASSERT_GE(level, 1) << "no Joliet descriptor";
        // The root directory record starts at offset 156 of the descriptor. Its extent block lies
        // 2 bytes into the record and its data length 10, hence 158 and 166.
        const std::vector<std::string> records =
            splitDirectory(image.substr(uint64_t(le32At(svd, 158)) * kBlockSize, le32At(svd, 166)));
        ASSERT_GE(records.size(), 2u);
        std::set<std::string> found;
        for (const std::string& record : records) {
            const auto* identifier = bytes(record) + 33;
            const size_t length = uint8_t(record[32]);
            if (identifierKind(identifier, length) != IdentifierKind::NAME)
                continue;
            char out[JOLIET_NAME_CAPACITY];
            found.insert(std::string(out, jolietName(identifier, length, out, sizeof(out))));
        }
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), found);
    }

    TempDir dir;
    // SetUp writes these names and check() expects the same list, so a name added here is covered
    // by both tests; another directory needs its own branch in SetUp.
    const std::vector<std::string> names = {"A Long Mixed-Case Name, With Spaces.Text", "Grüße-日本語.txt",
                                            "run.sh", "SubDir", "no extension",
                                            "Dots.in.the.name.tar.gz"};
};

TEST_F(JolietImages, Genisoimage) {
    REQUIRE_TOOL("genisoimage");
    // The input charset is stated so that the UTF-8 file names do not depend on the locale.
    ASSERT_EQ("", makeGenisoImage(dir.path("src"), dir.path("g.iso"), {"-input-charset", "utf-8", "-J"}));
    check(dir.path("g.iso"));
}

TEST_F(JolietImages, Xorriso) {
    REQUIRE_TOOL("xorriso");
    ASSERT_EQ("", makeXorrisoImage(dir.path("src"), dir.path("x.iso"), {"-input-charset", "utf-8", "-J"}));
    check(dir.path("x.iso"));
}

}  // namespace
