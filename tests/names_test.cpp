// Identifiers read as names: self and parent, the version suffix, and the plain
// ISO 9660 name without its version and empty extension.
#include <gtest/gtest.h>

#include <string>

#include "iso/names.h"

namespace {

// Checks identifierKind, versionlessLength and isoNameLength against tables of expected values.
// The first test loops over its own cases, while the second is parameterized, so each NameCase row
// runs as a separate test. All three functions take a byte pointer and a length; bytes() only
// views the string's storage, so the string must outlive the pointer. Both length functions yield
// the length of a prefix, which substr turns back into text for comparison.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(IdentifierKind, OnlyOneByteZeroOrOneIsSpecial) {
    // Identifiers holding a zero byte are built with an explicit length, since a plain literal
    // would end at that byte. Length matters as much as value: one zero byte is SELF, two are a
    // NAME.
    struct Case {
        std::string identifier;
        IdentifierKind kind;
    } cases[] = {
        {std::string(1, '\0'), IdentifierKind::SELF},
        {"\x01", IdentifierKind::PARENT},
        {std::string(2, '\0'), IdentifierKind::NAME},
        {std::string("\x01\x00", 2), IdentifierKind::NAME},
        {"\x02", IdentifierKind::NAME},
        {".", IdentifierKind::NAME},
        {"..", IdentifierKind::NAME},
        {"", IdentifierKind::NAME},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.kind, identifierKind(bytes(c.identifier), c.identifier.size()))
            << testing::PrintToString(c.identifier);
}

struct NameCase {
    std::string identifier;
    bool isDirectory;
    std::string versionless;  // versionlessLength
    std::string name;         // isoNameLength
};

class IsoNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(IsoNames, DropVersionAndEmptyExtension) {
    const NameCase& c = GetParam();
    const std::string& id = c.identifier;
    // A version goes only if digits alone follow the last semicolon and something precedes it:
    // "A;1;2" becomes "A;1", while "A;", "A;X1" and ";1" stay whole.
    EXPECT_EQ(c.versionless, id.substr(0, versionlessLength(bytes(id), id.size())));
    // The whole identifier is passed again, so both parts must go in one call: "_HIDDEN.;1" gives
    // "_HIDDEN". A directory keeps its dot, as do names of dots alone.
    EXPECT_EQ(c.name, id.substr(0, isoNameLength(bytes(id), id.size(), c.isDirectory)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsoNames,
    ::testing::Values(NameCase{"README.TXT;1", false, "README.TXT", "README.TXT"},
                      NameCase{"_HIDDEN.;1", false, "_HIDDEN.", "_HIDDEN"},
                      NameCase{"FILE.", false, "FILE.", "FILE"},
                      NameCase{"A.B;32767", false, "A.B", "A.B"},
                      NameCase{"A.B;001", false, "A.B", "A.B"},
                      NameCase{"A;1;2", false, "A;1", "A;1"},
                      NameCase{"NOVERSION", false, "NOVERSION", "NOVERSION"},
                      NameCase{"A;", false, "A;", "A;"},
                      NameCase{"A;X1", false, "A;X1", "A;X1"},
                      NameCase{"A;1X", false, "A;1X", "A;1X"},
                      NameCase{"12345", false, "12345", "12345"},
                      NameCase{";1", false, ";1", ";1"},
                      NameCase{".;1", false, ".", "."},
                      NameCase{"..;1", false, "..", ".."},
                      NameCase{"...", false, "...", "..."},
                      NameCase{"A..", false, "A..", "A."},
                      NameCase{"", false, "", ""},
                      NameCase{"DIR.", true, "DIR.", "DIR."},
                      NameCase{"DIR.;1", true, "DIR.", "DIR."},
                      NameCase{"SUBDIR", true, "SUBDIR", "SUBDIR"},
                      NameCase{std::string("A\0B;1", 5), false, std::string("A\0B", 3), std::string("A\0B", 3)},
                      NameCase{"A/B.;1", false, "A/B.", "A/B"}));

}  // namespace
