// El Torito: finding the boot catalog from the boot record, decoding crafted
// catalogs (sound, broken and cut short) and those of images made by
// xorriso and genisoimage, checked against xorriso's own report of them, and
// the sizes of boot images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "isobuilder.h"
#include "testsupport.h"

// Last: it brings the support library's names into the global namespace.
#include "iso/eltorito.h"

namespace {

// The pointer refers to the string's own storage, so it is good only while that string lives
// unchanged; never pass a temporary whose pointer is kept beyond the full expression.
const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The catalog decoded from a heap block of exactly its bytes, so that a
// sanitizer build catches any read past them.
BootCatalog decodeExact(const std::string& s) {
    // A std::string keeps a terminating zero behind its characters, so reading one byte too far in
    // it would go unnoticed. The vector's block has no such spare byte. For an empty string the
    // decoder gets a length of 0 and a pointer that may be null.
    std::vector<uint8_t> exact(s.begin(), s.end());
    return decodeBootCatalog(exact.data(), exact.size());
}

// The same for the readers of a boot image's first sector.
uint64_t sizeExact(uint64_t (*size)(const uint8_t*, size_t), const std::string& s) {
    // The reader comes in as a function pointer, so hardDiskImageSize and fatImageSize share this
    // one helper. The cases of 511 bytes depend on the copy: a reader that looks at byte 511
    // before checking the length goes past the block.
    std::vector<uint8_t> exact(s.begin(), s.end());
    return size(exact.data(), exact.size());
}


// ---------------------------------------------------------------- catalog entries

std::string validationEntry(uint8_t platform, const std::string& id = "") {
    // Builds the 32-byte record that opens a catalog: header id 1 at byte 0, platform at 1, id
    // text from 4, checksum at 28 and key bytes at 30 and 31. The id may have at most 24
    // characters, which fill bytes 4 to 27; a longer one would run into the checksum.
    std::string e(32, '\0');
    e[0] = 1;
    e[1] = char(platform);
    e.replace(4, id.size(), id);
    e[30] = char(0x55);
    e[31] = char(0xAA);
    // The checksum makes the sixteen little-endian words of the record add up to 0 modulo 65536.
    // Its own two bytes are still zero here, so they don't disturb the sum, and every other field
    // must be in place before this point. With platform 0 and no id the words are 0x0001 and
    // 0xAA55, together 0xAA56, so the checksum becomes 0x55AA.
    uint16_t sum = 0;
    for (size_t i = 0; i < 32; i += 2)
        sum = uint16_t(sum + (uint8_t(e[i]) | (uint8_t(e[i + 1]) << 8)));
    // The cast brings a sum of 0 back from 0x10000 to a checksum of 0, which is right for it.
    isotest::putLE16(e, 28, uint16_t(0x10000 - sum));
    return e;
}

// Builds a 32-byte boot entry, used both for the default entry and for those in sections. Numbers
// are stored low byte first: segment at byte 2, sector count at 6, start block at 8. The media
// byte is written as given, so a case can set flag bits above the emulation number.
std::string bootEntry(uint8_t indicator, uint8_t media, uint16_t segment, uint8_t systemType, uint16_t count,
                      uint32_t rba) {
    std::string e(32, '\0');
    e[0] = char(indicator);
    e[1] = char(media);
    isotest::putLE16(e, 2, segment);
    e[4] = char(systemType);
    isotest::putLE16(e, 6, count);
    isotest::putLE32(e, 8, rba);
    e[12] = 1;  // selection criteria, which the decoder passes over
    return e;
}

// Builds the 32-byte header that announces a section of boot entries. Indicator 0x90 says that
// another header follows after this section, 0x91 that this is the last one. The entry count is
// whatever the case asks for and need not match the entries appended after it, which is how the
// broken catalogs are made.
std::string sectionHeader(uint8_t indicator, uint8_t platform, uint16_t entries, const std::string& id = "") {
    std::string e(32, '\0');
    e[0] = char(indicator);
    e[1] = char(platform);
    isotest::putLE16(e, 2, entries);
    e.replace(4, id.size(), id);
    return e;
}

// Builds an extension record, which continues the boot entry before it and is no entry itself. Bit
// 0x20 of byte 1 announces another extension. The filling of 0xE5 leaves no byte from 2 on at
// zero, so a decoder that took the record for an entry would give a line the expected lists don't
// have.
std::string extension(bool more) {
    std::string e(32, char(0xE5));
    e[0] = 0x44;
    e[1] = more ? 0x20 : 0;
    return e;
}

// Pads with zeros to one 2048-byte block, which also gives the catalog its all-zero end. The
// entries must not exceed 2048 bytes: the unsigned subtraction would wrap round and the string
// constructor would throw.
std::string block(const std::string& entries) { return entries + std::string(2048 - entries.size(), '\0'); }

// A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// ---------------------------------------------------------------- decoding

// An entry as a line of text, so that a whole catalog compares in one check.
std::string describe(const BootEntry& e) {
    // The system type is a single byte, which a stream would print as a character without the
    // cast. All numbers come out in decimal, so a load segment of 0x7C0 reads seg=1984 in the
    // expected lines.
    std::ostringstream os;
    os << e.index << " s" << e.section << " " << bootPlatformName(e.platform) << (e.bootable ? " boot " : " noboot ")
       << bootEmulationName(e.emulation) << " seg=" << e.loadSegment << " type=" << unsigned(e.systemType)
       << " count=" << e.sectorCount << " block=" << e.block;
    return os.str();
}

// Keeps the decoder's order, so comparing the lists also checks the order of the entries and not
// just which ones were found.
std::vector<std::string> describe(const BootCatalog& c) {
    std::vector<std::string> lines;
    for (const BootEntry& e : c.entries)
        lines.push_back(describe(e));
    return lines;
}

// One crafted catalog with what the decoder must make of it. A catalog refused for its length,
// header id or key bytes is expected with checksumRight false, truncated false and no entries.
struct CatalogCase {
    const char* what;
    std::string bytes;
    BootCatalogStatus status;
    bool checksumRight;
    // True where the bytes run out while the catalog still announces more, false where zeros end
    // it early.
    bool truncated;
    std::vector<std::string> entries;
};

// GoogleTest finds this overload by the argument's type and shows the case's name in its output;
// without it the parameter would be printed as a dump of raw bytes.
void PrintTo(const CatalogCase& c, std::ostream* os) { *os << c.what; }

// The instantiation below registers its tests under Table/ElToritoCatalog, so the plain TEST cases
// named ElToritoCatalog further down form a suite of their own and don't collide with this
// fixture.
class ElToritoCatalog : public ::testing::TestWithParam<CatalogCase> {};

// The checks are all EXPECT, so one failing case shows the status, both flags and the whole entry
// list at once.
TEST_P(ElToritoCatalog, Decodes) {
    const CatalogCase& c = GetParam();
    BootCatalog catalog = decodeExact(c.bytes);
    EXPECT_EQ(c.status, catalog.status);
    EXPECT_EQ(c.checksumRight, catalog.validation.checksumRight);
    EXPECT_EQ(c.truncated, catalog.truncated);
    EXPECT_EQ(c.entries, describe(catalog));
}

// The smallest sound catalog, 64 bytes: a validation entry and a bootable default entry without
// emulation that loads 4 sectors from block 34. Most cases below begin with it, and BIOS_LINE is
// its default entry as describe() writes it, so the two must change together.
const std::string BIOS_DEFAULT = validationEntry(BOOT_PLATFORM_X86, "ACME") + bootEntry(0x88, 0, 0, 0, 4, 34);
const char* const BIOS_LINE = "1 s0 x86 boot none seg=0 type=0 count=4 block=34";

// Takes the string by value, so shared constants such as BIOS_DEFAULT stay as they are. The
// position must lie inside the string. The checksum is not computed again, which the bad checksum
// cases depend on.
std::string withByte(std::string s, size_t at, uint8_t value) {
    s[at] = char(value);
    return s;
}

// Cases inside block() end in zeros, the bare ones at their last byte, and that decides the
// truncated flag. With header 0x90 and one entry, zeros where the next header should be give
// false, the end of the buffer gives true. Sections are numbered even when empty, so the Mac entry
// after an empty EFI section is s2. Only indicator 0x88 counts as bootable: 0x89 gives noboot.
// Flag bits above the low four of the media byte don't change the emulation, as 0x20 and 0xC0
// show.
INSTANTIATE_TEST_SUITE_P(
    Table, ElToritoCatalog,
    ::testing::Values(
        CatalogCase{"BIOS only", block(BIOS_DEFAULT), BootCatalogStatus::OK, true, false, {BIOS_LINE}},
        CatalogCase{"BIOS and EFI sections",
                    block(BIOS_DEFAULT + sectionHeader(0x90, BOOT_PLATFORM_X86, 1) +
                          bootEntry(0x88, BOOT_FLOPPY_1440K, 0x7C0, 0, 1, 700) +
                          sectionHeader(0x91, BOOT_PLATFORM_EFI, 2, "UEFI") + bootEntry(0x88, 0, 0, 0, 2048, 35) +
                          bootEntry(0x00, BOOT_HARD_DISK, 0x1000, 0x0C, 1, 0xFFFFFFFF)),
                    BootCatalogStatus::OK,
                    true,
                    false,
                    {BIOS_LINE, "2 s1 x86 boot 1.44M floppy seg=1984 type=0 count=1 block=700",
                     "3 s2 EFI boot none seg=0 type=0 count=2048 block=35",
                     "4 s2 EFI noboot hard disk seg=4096 type=12 count=1 block=4294967295"}},
        CatalogCase{"platforms of the validation entry and of a section",
                    block(validationEntry(BOOT_PLATFORM_POWERPC) + bootEntry(0x88, 0, 0, 0, 1, 20) +
                          sectionHeader(0x91, BOOT_PLATFORM_MAC, 1) + bootEntry(0x88, 0, 0, 0, 1, 21)),
                    BootCatalogStatus::OK,
                    true,
                    false,
                    {"1 s0 PowerPC boot none seg=0 type=0 count=1 block=20",
                     "2 s1 Mac boot none seg=0 type=0 count=1 block=21"}},
        CatalogCase{"bad checksum keeps the entries",
                    block(withByte(BIOS_DEFAULT, 28, uint8_t(BIOS_DEFAULT[28] ^ 1))),
                    BootCatalogStatus::OK,
                    false,
                    false,
                    {BIOS_LINE}},
        CatalogCase{"bad checksum by a changed id", block(withByte(BIOS_DEFAULT, 5, 'X')), BootCatalogStatus::OK,
                    false, false, {BIOS_LINE}},
        CatalogCase{"bad key byte 55", block(withByte(BIOS_DEFAULT, 30, 0x54)), BootCatalogStatus::BAD_KEY_BYTES,
                    false, false, {}},
        CatalogCase{"bad key byte AA", block(withByte(BIOS_DEFAULT, 31, 0x55)), BootCatalogStatus::BAD_KEY_BYTES,
                    false, false, {}},
        CatalogCase{"bad header id", block(withByte(BIOS_DEFAULT, 0, 0)), BootCatalogStatus::BAD_HEADER_ID, false,
                    false, {}},
        CatalogCase{"a whole block of zeros", block(""), BootCatalogStatus::BAD_HEADER_ID, false, false, {}},
        CatalogCase{"too short for the default entry", BIOS_DEFAULT.substr(0, 63), BootCatalogStatus::TOO_SHORT,
                    false, false, {}},
        CatalogCase{"nothing", "", BootCatalogStatus::TOO_SHORT, false, false, {}},
        CatalogCase{"exactly the two entries", BIOS_DEFAULT, BootCatalogStatus::OK, true, false, {BIOS_LINE}},
        CatalogCase{"section count larger than the buffer",
                    BIOS_DEFAULT + sectionHeader(0x91, BOOT_PLATFORM_EFI, 1000) +
                        repeat(bootEntry(0x88, 0, 0, 0, 1, 40), 2),
                    BootCatalogStatus::OK,
                    true,
                    true,
                    {BIOS_LINE, "2 s1 EFI boot none seg=0 type=0 count=1 block=40",
                     "3 s1 EFI boot none seg=0 type=0 count=1 block=40"}},
        CatalogCase{"entry cut short by the buffer",
                    BIOS_DEFAULT + sectionHeader(0x91, BOOT_PLATFORM_EFI, 1) +
                        bootEntry(0x88, 0, 0, 0, 1, 40).substr(0, 31),
                    BootCatalogStatus::OK,
                    true,
                    true,
                    {BIOS_LINE}},
        CatalogCase{"section count larger than the entries before the zeros",
                    block(BIOS_DEFAULT + sectionHeader(0x91, BOOT_PLATFORM_EFI, 5) + bootEntry(0x88, 0, 0, 0, 1, 40)),
                    BootCatalogStatus::OK,
                    true,
                    false,
                    {BIOS_LINE, "2 s1 EFI boot none seg=0 type=0 count=1 block=40"}},
        CatalogCase{"all-zero terminator where a further section was announced",
                    block(BIOS_DEFAULT + sectionHeader(0x90, BOOT_PLATFORM_EFI, 1) + bootEntry(0x88, 0, 0, 0, 1, 40)),
                    BootCatalogStatus::OK,
                    true,
                    false,
                    {BIOS_LINE, "2 s1 EFI boot none seg=0 type=0 count=1 block=40"}},
        CatalogCase{"buffer end where a further section was announced",
                    BIOS_DEFAULT + sectionHeader(0x90, BOOT_PLATFORM_EFI, 1) + bootEntry(0x88, 0, 0, 0, 1, 40),
                    BootCatalogStatus::OK,
                    true,
                    true,
                    {BIOS_LINE, "2 s1 EFI boot none seg=0 type=0 count=1 block=40"}},
        CatalogCase{"nothing read after the last section",
                    block(BIOS_DEFAULT + sectionHeader(0x91, BOOT_PLATFORM_EFI, 1) + bootEntry(0x88, 0, 0, 0, 1, 40) +
                          sectionHeader(0x91, BOOT_PLATFORM_X86, 1) + bootEntry(0x88, 0, 0, 0, 1, 50)),
                    BootCatalogStatus::OK,
                    true,
                    false,
                    {BIOS_LINE, "2 s1 EFI boot none seg=0 type=0 count=1 block=40"}},
        CatalogCase{"no section header after the default entry",
                    block(BIOS_DEFAULT + bootEntry(0x88, 0, 0, 0, 1, 40)),
                    BootCatalogStatus::OK,
                    true,
                    false,
                    {BIOS_LINE}},
        CatalogCase{"empty sections",
                    block(BIOS_DEFAULT + sectionHeader(0x90, BOOT_PLATFORM_EFI, 0) +
                          sectionHeader(0x91, BOOT_PLATFORM_MAC, 1) + bootEntry(0x88, 0, 0, 0, 1, 40)),
                    BootCatalogStatus::OK,
                    true,
                    false,
                    {BIOS_LINE, "2 s2 Mac boot none seg=0 type=0 count=1 block=40"}},
        CatalogCase{"extensions are passed over and flag bits masked",
                    block(BIOS_DEFAULT + sectionHeader(0x91, BOOT_PLATFORM_EFI, 2) +
                          bootEntry(0x88, 0x20 | BOOT_HARD_DISK, 0, 0x83, 1, 40) + extension(true) +
                          extension(false) + bootEntry(0x88, 0xC0 | BOOT_FLOPPY_2880K, 0, 0, 1, 41)),
                    BootCatalogStatus::OK,
                    true,
                    false,
                    {BIOS_LINE, "2 s1 EFI boot hard disk seg=0 type=131 count=1 block=40",
                     "3 s1 EFI boot 2.88M floppy seg=0 type=0 count=1 block=41"}},
        CatalogCase{"extensions up to the end of the buffer",
                    BIOS_DEFAULT + sectionHeader(0x91, BOOT_PLATFORM_EFI, 3) + bootEntry(0x88, 0, 0, 0, 1, 40) +
                        repeat(extension(true), 60),
                    BootCatalogStatus::OK,
                    true,
                    true,
                    {BIOS_LINE, "2 s1 EFI boot none seg=0 type=0 count=1 block=40"}},
        CatalogCase{"an unknown emulation and boot indicator",
                    block(validationEntry(0x7F) + bootEntry(0x89, 0x0B, 0, 0, 0, 0)),
                    BootCatalogStatus::OK,
                    true,
                    false,
                    {"1 s0 unknown noboot unknown seg=0 type=0 count=0 block=0"}}));

// Each section takes 64 bytes, a header and one entry, so 100 of them, the opening 64 bytes and
// the last section make 6528 bytes and spread over four blocks.
TEST(ElToritoCatalog, ManySectionsInSeveralBlocks) {
    std::string bytes = BIOS_DEFAULT;
    for (int i = 0; i < 100; ++i)
        bytes += sectionHeader(0x90, BOOT_PLATFORM_EFI, 1) + bootEntry(0x88, 0, 0, 0, 1, uint32_t(100 + i));
    bytes += sectionHeader(0x91, BOOT_PLATFORM_X86, 1) + bootEntry(0x88, 0, 0, 0, 1, 999);
    // Fills up to 8192 bytes. As in block(), the subtraction needs the catalog to be no longer
    // than that.
    bytes += std::string(4 * 2048 - bytes.size(), '\0');
    BootCatalog catalog = decodeExact(bytes);
    ASSERT_EQ(BootCatalogStatus::OK, catalog.status);
    // One default entry, 100 from the loop and one from the last section. The entry at position
    // 100 comes from the loop's last round, i = 99, hence section 100 and block 199. This must be
    // an ASSERT, as the next lines index the vector.
    ASSERT_EQ(102u, catalog.entries.size());
    EXPECT_EQ("101 s100 EFI boot none seg=0 type=0 count=1 block=199", describe(catalog.entries[100]));
    EXPECT_EQ("102 s101 x86 boot none seg=0 type=0 count=1 block=999", describe(catalog.entries[101]));

    // The first block alone holds 64 records. Two are the validation and default entries, and the
    // other 62 make 31 pairs of header and entry, so 32 entries come out. The last header read
    // still announces another section, so the result counts as truncated.
    BootCatalog first = decodeBootCatalog(bytesOf(bytes), 2048);
    EXPECT_TRUE(first.truncated);
    EXPECT_EQ(32u, first.entries.size());
}

// The header promises 65535 entries, but after the first 96 bytes only 61 records fit into the
// 2048. With the default entry that makes 62, the last of them carrying i = 60 as its block.
TEST(ElToritoCatalog, HugeSectionCountIsBoundedByTheBytes) {
    std::string bytes = BIOS_DEFAULT + sectionHeader(0x91, BOOT_PLATFORM_EFI, 0xFFFF);
    for (uint32_t i = 0; bytes.size() < 2048; ++i)
        bytes += bootEntry(0x88, 0, 0, 0, 1, i);
    BootCatalog catalog = decodeExact(bytes);
    EXPECT_TRUE(catalog.truncated);
    ASSERT_EQ(62u, catalog.entries.size());
    EXPECT_EQ("62 s1 EFI boot none seg=0 type=0 count=1 block=60", describe(catalog.entries[61]));
}

// Whatever follows a sound validation entry, the walk stays inside the bytes
// and takes no more entries than they hold.
TEST(ElToritoCatalog, RandomEntriesStayWithinTheBytes) {
    // A fixed seed and a plain linear congruential generator repeat the same bytes in every run,
    // so a failing round can be reproduced from its number.
    uint32_t state = 2024;
    // First bytes that steer the walk: the two section headers, an extension, a bootable entry and
    // a zero. Purely random first bytes would rarely match one of them, and the walk would mostly
    // stop at once.
    const uint8_t kinds[] = {0x90, 0x91, 0x44, 0x88, 0x00};
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = validationEntry(BOOT_PLATFORM_X86);
        // Sizes run from 64 to 2203 bytes. The step of 31 is no multiple of the 32-byte record, so
        // most rounds end in the middle of a record. The least size still holds the validation and
        // default entries, which is why the status must be OK in every round.
        size_t size = 64 + (round % 70) * 31;
        while (bytes.size() < size) {
            state = state * 1103515245u + 12345u;
            // At the start of a record the byte comes from kinds, elsewhere it is zero about one
            // time in three and otherwise random. The choices use the upper bits of the state,
            // because the low bits of such a generator repeat after very short periods.
            bytes += char(bytes.size() % 32 == 0 ? kinds[(state >> 16) % 5] : (state >> 16) % 3 == 0 ? 0 : state >> 24);
        }
        BootCatalog catalog = decodeExact(bytes);
        ASSERT_EQ(BootCatalogStatus::OK, catalog.status);
        // The whole records less the validation entry are the most entries there can be. In round
        // 3 the size is 157, which holds 4 whole records, so at most 3 entries may come out.
        ASSERT_GE(size / 32 - 1, catalog.entries.size()) << round;
        for (size_t i = 0; i < catalog.entries.size(); ++i)
            ASSERT_EQ(i + 1, catalog.entries[i].index);
    }
}

// Both ends of the id field are tried. 24 characters fill it with no zero behind them, so the
// reader has to stop at the field's width and not run on into the checksum; a shorter id ends at
// its first zero byte.
TEST(ElToritoCatalog, ValidationFields) {
    std::string full = validationEntry(BOOT_PLATFORM_EFI, std::string(24, 'Z')) + bootEntry(0, 0, 0, 0, 0, 0);
    BootCatalog catalog = decodeExact(full);
    EXPECT_EQ(BOOT_PLATFORM_EFI, catalog.validation.platform);
    EXPECT_EQ(std::string(24, 'Z'), catalog.validation.id);
    EXPECT_TRUE(catalog.validation.checksumRight);

    // The explicit length of 5 carries the zero and the letters after it into the string; built
    // from the literal alone it would stop after AB and the case would test nothing.
    std::string shortId = validationEntry(BOOT_PLATFORM_X86, std::string("AB\0CD", 5)) + bootEntry(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(std::string("AB"), decodeExact(shortId).validation.id);
}

// The wording is compared letter by letter, so a changed message has to be changed here as well.
TEST(ElToritoCatalog, ProblemsHaveMessages) {
    EXPECT_STREQ("The boot catalog ends before its validation and default entries",
                 bootCatalogProblem(BootCatalogStatus::TOO_SHORT));
    EXPECT_STREQ("The boot catalog's validation entry does not start with header id 1",
                 bootCatalogProblem(BootCatalogStatus::BAD_HEADER_ID));
    EXPECT_STREQ("The boot catalog's validation entry does not end with the key bytes 55 AA",
                 bootCatalogProblem(BootCatalogStatus::BAD_KEY_BYTES));
}

// ---------------------------------------------------------------- boot record

std::string bootRecord(uint32_t catalogBlock) {
    // Builds a 2048-byte boot record descriptor. Byte 0 stays 0, the descriptor type of a boot
    // record; the standard identifier follows at 1, the version at 6, the boot system name at 7
    // and the catalog's block number in the four bytes from 71, low byte first.
    std::string d(2048, '\0');
    d.replace(1, 5, "CD001");
    d[6] = 1;
    d.replace(7, 23, "EL TORITO SPECIFICATION");
    isotest::putLE32(d, 71, catalogBlock);
    return d;
}

TEST(ElToritoBootRecord, GivesTheCatalogBlock) {
    // The four bytes of this number all differ, so a wrong byte order or a shifted offset can't
    // give the same value by chance.
    std::string d = bootRecord(0x12345678);
    uint32_t where = 0;
    EXPECT_TRUE(bootCatalogLocation(bytesOf(d), d.size(), where));
    EXPECT_EQ(0x12345678u, where);
    where = 7;
    // 75 bytes is the least length that holds the pointer, whose last byte is number 74. The
    // variable was set to 7 before, so a left-over result of the first call can't pass for a new
    // one.
    EXPECT_TRUE(bootCatalogLocation(bytesOf(d), 75, where));
    EXPECT_EQ(0x12345678u, where);
}

// Each case spoils one thing in a record that is otherwise accepted, so a failure points to the
// check concerned.
TEST(ElToritoBootRecord, RefusesOtherDescriptors) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The boot system name has 23 characters from byte 7, so 7 + 22 is its last letter: the
    // comparison must cover the whole name and not just its beginning. The cut to 74 bytes takes
    // away only the last byte of the pointer.
    const Case cases[] = {
        {"primary descriptor type", withByte(bootRecord(20), 0, 1)},
        {"terminator type", withByte(bootRecord(20), 0, 255)},
        {"wrong standard identifier", withByte(bootRecord(20), 3, 'X')},
        {"other boot system", withByte(bootRecord(20), 7 + 22, 'M')},
        {"no boot system", withByte(bootRecord(20), 7, 0)},
        {"too short for the catalog pointer", bootRecord(20).substr(0, 74)},
    };
    for (const Case& c : cases) {
        // A refusal must leave the output variable alone, which the value set here shows
        // afterwards.
        uint32_t where = 99;
        EXPECT_FALSE(bootCatalogLocation(bytesOf(c.bytes), c.bytes.size(), where)) << c.what;
        EXPECT_EQ(99u, where) << c.what;
    }
}

// ---------------------------------------------------------------- image sizes

std::string mbr(const std::vector<std::vector<uint32_t>>& partitions) {  // {type, first LBA, sectors}
    // Builds a 512-byte sector with a partition table and nothing else in it. Each inner list
    // needs its three numbers, and at most four partitions are possible: four slots of 16 bytes
    // from 446 end at 510, where the signature begins. Slots not given stay zero, which means type
    // 0 and no sectors.
    std::string s(512, '\0');
    for (size_t i = 0; i < partitions.size(); ++i) {
        size_t at = 446 + 16 * i;
        s[at + 4] = char(partitions[i][0]);
        isotest::putLE32(s, at + 8, partitions[i][1]);
        isotest::putLE32(s, at + 12, partitions[i][2]);
    }
    s[510] = char(0x55);
    s[511] = char(0xAA);
    return s;
}

// Fills the fields of a FAT boot sector that the size depends on: a jump at byte 0, bytes per
// sector at 11, reserved sectors at 14, the number of FATs at 16 and the signature at the end. The
// sector total has two places, 16 bits wide at byte 19 and 32 bits wide at 32; FAT uses the second
// when the first is 0.
std::string fatBootSector(uint16_t bytesPerSector, uint16_t total16, uint32_t total32) {
    std::string s(512, '\0');
    s[0] = char(0xEB);
    s[1] = 0x3C;
    s[2] = char(0x90);
    s.replace(3, 8, "mkfs.fat");
    isotest::putLE16(s, 11, bytesPerSector);
    s[13] = 4;
    isotest::putLE16(s, 14, 1);
    s[16] = 2;
    isotest::putLE16(s, 19, total16);
    isotest::putLE32(s, 32, total32);
    s[510] = char(0x55);
    s[511] = char(0xAA);
    return s;
}

// The sizes are 80 tracks of 2 sides with 15, 18 or 36 sectors of 512 bytes, for example 80 * 2 *
// 18 * 512 = 1474560. Any emulation that is no floppy gives 0, unknown numbers included.
TEST(ElToritoImageSize, Floppies) {
    EXPECT_EQ(1228800u, floppyImageSize(BOOT_FLOPPY_1200K));
    EXPECT_EQ(1474560u, floppyImageSize(BOOT_FLOPPY_1440K));
    EXPECT_EQ(2949120u, floppyImageSize(BOOT_FLOPPY_2880K));
    EXPECT_EQ(0u, floppyImageSize(BOOT_NO_EMULATION));
    EXPECT_EQ(0u, floppyImageSize(BOOT_HARD_DISK));
    EXPECT_EQ(0u, floppyImageSize(9));
}

// The disk reaches to the furthest end of its partitions, the first sector plus the count,
// wherever that partition stands in the table.
TEST(ElToritoImageSize, HardDiskByItsPartitionTable) {
    struct Case {
        const char* what;
        std::string sector;
        uint64_t expected;
    };
    // In the second case the ends are 2148, 5010 and 4010, so the size is 5010 sectors although
    // the first partition starts later than the others. The case of largest numbers adds
    // 0xFFFFFFFF to itself, which needs 64-bit arithmetic both in the sum and in the product with
    // 512. A result of 0 means that the table gives no size.
    const Case cases[] = {
        {"one partition", mbr({{0x06, 63, 1985}}), 2048u * 512},
        {"the furthest end, not the first partition",
         mbr({{0x83, 2048, 100}, {0x0C, 10, 5000}, {0x82, 4000, 10}}), 5010u * 512},
        {"last slot only", mbr({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0x83, 1, 9}}), 10u * 512},
        {"type 0 is no partition", mbr({{0x83, 1, 9}, {0x00, 1, 99999}}), 10u * 512},
        {"no sectors is no partition", mbr({{0x83, 1, 9}, {0x83, 100000, 0}}), 10u * 512},
        {"largest numbers do not wrap", mbr({{0x83, 0xFFFFFFFF, 0xFFFFFFFF}}), 0x1FFFFFFFEull * 512},
        {"empty table", mbr({}), 0},
        {"no signature", withByte(mbr({{0x06, 63, 1985}}), 511, 0), 0},
        {"too short", mbr({{0x06, 63, 1985}}).substr(0, 511), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, sizeExact(hardDiskImageSize, c.sector)) << c.what;
}

// The size is the sector total times the sector size, or 0 where the sector doesn't look like a
// FAT boot sector.
TEST(ElToritoImageSize, FatByItsBootSector) {
    struct Case {
        const char* what;
        std::string sector;
        uint64_t expected;
    };
    // Either jump opcode, 0xEB or 0xE9, is accepted. The refused cases each break one condition,
    // as a sector of code or a partition table may carry the same 55 AA signature. With 4096-byte
    // sectors and the largest 32-bit total the product needs 64 bits.
    const Case cases[] = {
        {"16-bit total", fatBootSector(512, 2880, 0), 2880u * 512},
        {"16-bit total wins", fatBootSector(512, 2880, 999999), 2880u * 512},
        {"32-bit total", fatBootSector(512, 0, 1000000), 1000000ull * 512},
        {"4096-byte sectors", fatBootSector(4096, 0, 0xFFFFFFFF), 0xFFFFFFFFull * 4096},
        {"near jump", withByte(fatBootSector(2048, 100, 0), 0, 0xE9), 100u * 2048},
        {"1024-byte sectors", fatBootSector(1024, 100, 0), 100u * 1024},
        {"no total", fatBootSector(512, 0, 0), 0},
        {"sector size 256", fatBootSector(256, 2880, 0), 0},
        {"sector size 513", fatBootSector(513, 2880, 0), 0},
        {"no jump", withByte(fatBootSector(512, 2880, 0), 0, 0xFA), 0},
        {"no signature", withByte(fatBootSector(512, 2880, 0), 510, 0), 0},
        {"no reserved sector", withByte(fatBootSector(512, 2880, 0), 14, 0), 0},
        {"no FAT", withByte(fatBootSector(512, 2880, 0), 16, 0), 0},
        {"a partition table", mbr({{0x06, 63, 1985}}), 0},
        {"too short", fatBootSector(512, 2880, 0).substr(0, 511), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, sizeExact(fatImageSize, c.sector)) << c.what;
}

// Covers the order in which bootImageSize() asks its sources: the emulation's fixed size, the size
// of the file, what the first sector says, and at last the entry's own sector count.
TEST(ElToritoImageSize, ChoosesTheRuleByEmulationAndPlatform) {
    const std::string fat = fatBootSector(512, 2048, 0);
    const std::string disk = mbr({{0x06, 63, 1985}});
    const std::string zeros(512, '\0');
    struct Case {
        const char* what;
        uint8_t emulation;
        uint8_t platform;
        // A reference, so the three sectors above must outlive the table; they are locals of the
        // same test and do.
        const std::string& sector;
        // 0 stands for an entry whose block no known file starts at.
        uint64_t fileSize;
        uint64_t expected;
    };
    // A floppy ignores the file's 5000 bytes, while a hard disk or an image without emulation
    // takes them. Without a file the partition table or, for EFI, the FAT gives 2048 sectors.
    // Where these say nothing, the entry's 4 sectors of 512 bytes remain. The BIOS case is given a
    // FAT sector too, to show that it is read for EFI only, and an unknown emulation uses the
    // count even though a file size is there.
    const Case cases[] = {
        {"floppy takes its standard size", BOOT_FLOPPY_1440K, BOOT_PLATFORM_X86, fat, 5000, 1474560},
        {"hard disk takes the file's size, as xorriso does", BOOT_HARD_DISK, BOOT_PLATFORM_X86, disk, 5000, 5000},
        {"hard disk without a file by its partitions", BOOT_HARD_DISK, BOOT_PLATFORM_X86, disk, 0, 2048u * 512},
        {"hard disk without a file or partitions", BOOT_HARD_DISK, BOOT_PLATFORM_X86, zeros, 0, 4u * 512},
        {"no emulation takes the file's size", BOOT_NO_EMULATION, BOOT_PLATFORM_EFI, fat, 5000, 5000},
        {"EFI without a file by its FAT", BOOT_NO_EMULATION, BOOT_PLATFORM_EFI, fat, 0, 2048u * 512},
        {"EFI without a file or a FAT", BOOT_NO_EMULATION, BOOT_PLATFORM_EFI, zeros, 0, 4u * 512},
        {"BIOS without a file", BOOT_NO_EMULATION, BOOT_PLATFORM_X86, fat, 0, 4u * 512},
        {"unknown emulation", 7, BOOT_PLATFORM_X86, disk, 5000, 4u * 512},
    };
    for (const Case& c : cases) {
        // The values are given by position: index 1, section 0, the platform, bootable, the
        // emulation, two zeros for segment and system type, a count of 4 and block 40. Reordering
        // the fields of BootEntry would change what these tests build.
        BootEntry e{1, 0, c.platform, true, c.emulation, 0, 0, 4, 40};
        EXPECT_EQ(c.expected, bootImageSize(e, bytesOf(c.sector), c.sector.size(), c.fileSize)) << c.what;
    }
    // The largest count gives 33553920 bytes, far beyond 16 bits. The sector's length is passed as
    // 0, so the answer has to come from the entry alone.
    BootEntry big{1, 0, BOOT_PLATFORM_X86, true, BOOT_NO_EMULATION, 0, 0, 0xFFFF, 40};
    EXPECT_EQ(0xFFFFu * 512, bootImageSize(big, bytesOf(zeros), 0, 0));
}

// ---------------------------------------------------------------- real images

std::string readBlocks(const std::string& image, uint64_t block, uint64_t count) {
    // Reads the whole image on every call, which is simple and good enough for a few small images.
    std::string all = isotest::readFile(image);
    // Beyond the end substr() would throw, so an entry pointing outside the image gives an empty
    // string here. A range that only partly fits gives the bytes there are, and callers must look
    // at the length.
    if (block * 2048 >= all.size())
        return "";
    return all.substr(block * 2048, count * 2048);
}

// The boot record found by walking the descriptor set from block 16.
bool findCatalog(const std::string& image, uint32_t& catalogBlock) {
    // Volume descriptors begin at block 16. The search ends at the set terminator, type 255, at a
    // short block, or after 64 descriptors, so an image without a terminator can't keep it going.
    for (uint64_t b = 16; b < 16 + 64; ++b) {
        std::string d = readBlocks(image, b, 1);
        // Where char is signed, the byte 255 would read as -1 and never equal 255 without the
        // cast. The length is tested first, as d may be empty.
        if (d.size() < 2048 || uint8_t(d[0]) == 255)
            return false;
        if (bootCatalogLocation(bytesOf(d), d.size(), catalogBlock))
            return true;
    }
    return false;
}

// xorriso's names in its El Torito report.
std::string xorrisoPlatform(uint8_t p) {
    // These differ from the names of bootPlatformName(), which says x86 and PowerPC for the first
    // and third. A platform not listed gives a question mark, so the comparison with the report
    // would fail visibly.
    switch (p) {
    case BOOT_PLATFORM_X86:
        return "BIOS";
    case BOOT_PLATFORM_EFI:
        return "UEFI";
    case BOOT_PLATFORM_POWERPC:
        return "PPC";
    case BOOT_PLATFORM_MAC:
        return "Mac";
    default:
        return "?";
    }
}

std::string xorrisoEmulation(uint8_t e) {
    // The position in the array is the emulation number, so the order must stay; the test against
    // 4 keeps larger numbers from indexing past the end.
    const char* names[] = {"none", "fd1.2", "fd1.4", "fd2.8", "hd"};
    return e <= 4 ? names[e] : "?";
}

// A boot image line of `xorriso -report_el_torito plain`, as it prints it:
// "El Torito boot img :   1  BIOS  y   none  0x0000  0x00      4          34"
std::string xorrisoLine(const BootEntry& e) {
    char text[160];
    // The widths and blanks are part of the comparison, since the line is checked as a whole
    // against xorriso's output. The numbers narrower than int are cast because the format expects
    // unsigned arguments.
    snprintf(text, sizeof(text), "El Torito boot img : %3u  %4s  %s  %5s  0x%04x  0x%02x  %5u  %10u", e.index,
             xorrisoPlatform(e.platform).c_str(), e.bootable ? "y" : "n", xorrisoEmulation(e.emulation).c_str(),
             unsigned(e.loadSegment), unsigned(e.systemType), unsigned(e.sectorCount), unsigned(e.block));
    return text;
}

// What xorrisoReport() picks out of the output; a catalogBlock of 0 means that no catalog line was
// seen.
struct XorrisoReport {
    uint32_t catalogBlock = 0;
    std::vector<std::string> images;
    std::vector<std::string> hardDiskSectors;  // "hdsiz/512" values, in order
};

XorrisoReport xorrisoReport(const std::string& image) {
    isotest::RunResult r = isotest::runCommand({"xorriso", "-indev", image, "-report_el_torito", "plain"});
    // The exception ends the running test as a failure with xorriso's error text, instead of
    // leaving an empty report to be compared.
    if (r.status != 0)
        throw std::runtime_error("xorriso failed: " + r.err);
    XorrisoReport report;
    // Lines are told apart by how they begin; rfind() with position 0 matches only at the start.
    // The prefixes are 20 characters long, so substr(20) begins right after the colon, and stoul()
    // skips the blanks and takes the first number there. Image lines are kept whole, for
    // xorrisoLine() to be compared with. Any other line is passed over.
    for (const std::string& line : isotest::splitLines(r.out)) {
        if (line.rfind("El Torito boot img :", 0) == 0)
            report.images.push_back(line);
        else if (line.rfind("El Torito catalog  :", 0) == 0)
            report.catalogBlock = uint32_t(std::stoul(line.substr(20)));
        else if (line.rfind("El Torito hdsiz/512:", 0) == 0)
            report.hardDiskSectors.push_back(line.substr(line.find_last_of(' ') + 1));
    }
    return report;
}

// Directories and empty files are passed over, as neither can be the boot image that an entry
// loads. The result points into the listing, which must outlive it, and is null if no file starts
// at the block.
const isotest::IsoinfoEntry* fileAt(const std::vector<isotest::IsoinfoEntry>& listing, uint32_t block) {
    for (const isotest::IsoinfoEntry& e : listing)
        if (!e.isDir && e.lba == block && e.size > 0)
            return &e;
    return nullptr;
}

// describe() with the file that starts at the entry's block in place of the
// block, whose number is the tool's to choose.
std::string describeWithFile(const BootEntry& e, const std::vector<isotest::IsoinfoEntry>& listing) {
    // The line is cut before " block=", so a change of that text in describe() must be followed
    // here. "1 s0 x86 boot none seg=0 type=0 count=4 block=34" becomes "1 s0 x86 boot none seg=0
    // type=0 count=4 /BOOT.IMG;1".
    const isotest::IsoinfoEntry* file = fileAt(listing, e.block);
    std::string line = describe(e);
    return line.substr(0, line.find(" block=")) + " " + (file ? file->dirPath + file->name : "no file");
}

using SourceFiles = std::vector<std::pair<std::string, std::string>>;  // name, content

// One image to be made by a real tool, with the files that go into it, the tool's arguments and
// what the decoder must find. The last three lists have one element for each catalog entry, in
// catalog order.
struct RealCase {
    const char* what;
    bool genisoimage;
    SourceFiles (*files)();  // built when the case runs: some are megabytes
    std::vector<std::string> args;
    std::vector<std::string> expected;  // describeWithFile() of each entry
    std::vector<uint64_t> sizes;        // bootImageSize with the file size given
    std::vector<uint64_t> sizesWithoutFile;
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.what; }

// Puts a FAT boot sector before zeros; its total covers the whole image, 2048 sectors for 1 << 20
// bytes. The size has to be at least 512 bytes and below 65536 sectors, as the total is stored in
// 16 bits and would wrap.
std::string withFatBootSector(size_t size) {
    std::string image(size, '\0');
    image.replace(0, 512, fatBootSector(512, uint16_t(size / 512), 0));
    return image;
}

// One partition from sector 63 to the end of the image: with 2048 sectors it has 1985, and 63 +
// 1985 gives the full size again. The size must be above 63 sectors, or the subtraction wraps.
std::string withPartitionTable(size_t size) {
    std::string image(size, '\0');
    image.replace(0, 512, mbr({{0x06, 63, uint32_t(size / 512 - 63)}}));
    return image;
}

class ElToritoRealImage : public ::testing::TestWithParam<RealCase> {};

// The case's image, made once for the tests of the case.
isotest::SharedDir imageOf(const RealCase& c) {
    const char* tool = c.genisoimage ? "genisoimage" : "xorriso";
    // Writes the source files under src and makes boot.iso beside them, so the image does not end
    // up among its own input. It refers to c and tool by reference and must therefore run before
    // imageOf() returns.
    const auto make = [&](const std::string& dir) {
        for (const auto& f : c.files())
            isotest::writeFile(dir + "/src/" + f.first, f.second);
        return c.genisoimage ? isotest::makeGenisoImage(dir + "/src", dir + "/boot.iso", c.args)
                             : isotest::makeXorrisoImage(dir + "/src", dir + "/boot.iso", c.args);
    };
    // The text joins the case's name with the tool and its arguments, so two cases with equal
    // arguments but different files stay apart as long as their names differ.
    return isotest::sharedDirectory(std::string(c.what) + ": " + isotest::commandLine(tool, c.args), make);
}

TEST_P(ElToritoRealImage, CatalogMatchesTheToolsReport) {
    const RealCase& c = GetParam();
    REQUIRE_TOOL(c.genisoimage ? "genisoimage" : "xorriso");
    // Needed for the genisoimage cases too, because the report compared with the decoder comes
    // from xorriso whichever tool made the image.
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    const isotest::SharedDir shared = imageOf(c);
    // An empty text means that the image was made; otherwise the assertion prints what went wrong.
    ASSERT_EQ("", shared.failure);
    const std::string iso = shared.path + "/boot.iso";

    uint32_t catalogBlock = 0;
    ASSERT_TRUE(findCatalog(iso, catalogBlock));
    XorrisoReport report = xorrisoReport(iso);
    EXPECT_EQ(report.catalogBlock, catalogBlock);
    // One block is enough: the largest catalog here has four entries, 64 bytes and three sections
    // of 64, together 256. The check that it is not truncated would show a case that outgrows
    // this.
    std::string bytes = readBlocks(iso, catalogBlock, 1);
    BootCatalog catalog = decodeBootCatalog(bytesOf(bytes), bytes.size());
    ASSERT_EQ(BootCatalogStatus::OK, catalog.status);
    EXPECT_TRUE(catalog.validation.checksumRight);
    EXPECT_FALSE(catalog.truncated);

    // Both lists are compared whole, so a missing, additional or misplaced entry fails as well as
    // a wrong number.
    std::vector<std::string> ours;
    for (const BootEntry& e : catalog.entries)
        ours.push_back(xorrisoLine(e));
    EXPECT_EQ(report.images, ours);

    // The files come from isoinfo's listing, a source apart from both the decoder and xorriso's
    // report, so it is also checked that each entry points at the start of the right file.
    const std::vector<isotest::IsoinfoEntry> listing = isotest::isoinfoListing(iso);
    std::vector<std::string> described;
    std::vector<uint64_t> sizes, sizesWithoutFile;
    std::vector<std::string> hardDiskSectors;
    // Every entry is sized twice, first with the size of its file and then with 0, as if the file
    // were hidden, which makes bootImageSize() fall back on the first sector or the sector count.
    for (const BootEntry& e : catalog.entries) {
        described.push_back(describeWithFile(e, listing));
        std::string first = readBlocks(iso, e.block, 1);
        const isotest::IsoinfoEntry* file = fileAt(listing, e.block);
        uint64_t withFile = bootImageSize(e, bytesOf(first), first.size(), file ? file->size : 0);
        sizes.push_back(withFile);
        sizesWithoutFile.push_back(bootImageSize(e, bytesOf(first), first.size(), 0));
        // The report's sizes are collected only for hard disk images, in sectors of 512 bytes, so
        // 2048 * 512 bytes must read as "2048". For cases without such an image both lists are
        // empty.
        if (e.emulation == BOOT_HARD_DISK)
            hardDiskSectors.push_back(std::to_string(withFile / 512));
    }
    EXPECT_EQ(c.expected, described);
    EXPECT_EQ(c.sizes, sizes);
    EXPECT_EQ(c.sizesWithoutFile, sizesWithoutFile);
    EXPECT_EQ(report.hardDiskSectors, hardDiskSectors);
}

// isoinfo reports the default entry only; its numbers must agree too.
TEST_P(ElToritoRealImage, DefaultEntryMatchesIsoinfo) {
    const RealCase& c = GetParam();
    REQUIRE_TOOL(c.genisoimage ? "genisoimage" : "xorriso");
    REQUIRE_TOOL("isoinfo");
    const isotest::SharedDir shared = imageOf(c);
    ASSERT_EQ("", shared.failure);
    const std::string iso = shared.path + "/boot.iso";
    uint32_t catalogBlock = 0;
    ASSERT_TRUE(findCatalog(iso, catalogBlock));
    std::string bytes = readBlocks(iso, catalogBlock, 1);
    BootCatalog catalog = decodeBootCatalog(bytesOf(bytes), bytes.size());
    ASSERT_EQ(BootCatalogStatus::OK, catalog.status);
    // Relies on the status checked just before: a catalog accepted as OK has its default entry at
    // position 0.
    const BootEntry& d = catalog.entries[0];

    isotest::RunResult r = isotest::runCommand({"isoinfo", "-d", "-i", iso});
    ASSERT_EQ(0, r.status) << r.err;
    // Looks for a piece of text anywhere in the output. The searches for numbers therefore include
    // the blank or line end that follows, or block 34 would also be found in 345.
    auto has = [&](const std::string& text) { return r.out.find(text) != std::string::npos; };
    EXPECT_TRUE(has("boot catalog is in sector " + std::to_string(catalogBlock) + "\n")) << r.out;
    EXPECT_TRUE(has("Arch " + std::to_string(catalog.validation.platform) + " ")) << r.out;
    EXPECT_TRUE(has("Key 55 AA")) << r.out;
    EXPECT_TRUE(has(std::string("Bootid ") + (d.bootable ? "88" : "0"))) << r.out;
    EXPECT_TRUE(has("Boot media " + std::to_string(d.emulation) + " ")) << r.out;
    EXPECT_TRUE(has("Nsect " + std::to_string(d.sectorCount) + "\n")) << r.out;
    // isoinfo prints these in hexadecimal.
    char line[40];
    // A segment of 0x1000 appears as 1000 here, although describe() shows it as 4096.
    snprintf(line, sizeof(line), "Load segment %X\n", unsigned(d.loadSegment));
    EXPECT_TRUE(has(line)) << r.out;
    snprintf(line, sizeof(line), "Sys type %X\n", unsigned(d.systemType));
    EXPECT_TRUE(has(line)) << r.out;
    // The block stands there twice, in hexadecimal and in decimal: block 34 is searched for as
    // "Bootoff 22 34".
    snprintf(line, sizeof(line), "Bootoff %X %u\n", d.block, d.block);
    EXPECT_TRUE(has(line)) << r.out;
}

// Exactly 2048 bytes, the same as the 4 sectors of 512 that its entry loads, so this image has the
// same size with and without its file.
const std::string BIOS_CODE = std::string(2048, char(0xFA));

// The EFI entries get their count from the tool: 1 << 20 bytes are 2048 sectors and 65536 bytes
// are 128. The hard disk's type=6 is the type of its only partition. The two size lists differ
// only in the last case, where the file has 6000 bytes but the entry's 4 sectors give 2048.
INSTANTIATE_TEST_SUITE_P(
    Tools, ElToritoRealImage,
    ::testing::Values(
        RealCase{"xorriso BIOS and EFI",
                 false,
                 [] { return SourceFiles{{"boot.img", BIOS_CODE}, {"efi.img", withFatBootSector(1 << 20)}}; },
                 {"-b", "boot.img", "-no-emul-boot", "-boot-load-size", "4", "-eltorito-alt-boot", "-e", "efi.img",
                  "-no-emul-boot"},
                 {"1 s0 x86 boot none seg=0 type=0 count=4 /BOOT.IMG;1",
                  "2 s1 EFI boot none seg=0 type=0 count=2048 /EFI.IMG;1"},
                 {2048, 1 << 20},
                 {2048, 1 << 20}},
        RealCase{"xorriso floppies, BIOS and EFI sections",
                 false,
                 [] {
                     // An image given by -b without -no-emul-boot is taken for a floppy, and the
                     // tool tells the kind by the file's size, so these files must have exactly
                     // 1228800 and 2949120 bytes. What they contain doesn't matter to the sizes
                     // expected below.
                     return SourceFiles{{"f12.img", std::string(1228800, 'a')},
                                        {"b.img", std::string(4096, char(0xFA))},
                                        {"e.img", withFatBootSector(65536)},
                                        {"f28.img", std::string(2949120, 'b')}};
                 },
                 {"-b", "f12.img", "-eltorito-alt-boot", "-b", "b.img", "-no-emul-boot", "-boot-load-size", "8",
                  "-eltorito-alt-boot", "-e", "e.img", "-no-emul-boot", "-eltorito-alt-boot", "-b", "f28.img"},
                 {"1 s0 x86 boot 1.2M floppy seg=0 type=0 count=1 /F12.IMG;1",
                  "2 s1 x86 boot none seg=0 type=0 count=8 /B.IMG;1",
                  "3 s2 EFI boot none seg=0 type=0 count=128 /E.IMG;1",
                  "4 s3 x86 boot 2.88M floppy seg=0 type=0 count=1 /F28.IMG;1"},
                 {1228800, 4096, 65536, 2949120},
                 {1228800, 4096, 65536, 2949120}},
        RealCase{"genisoimage 1.44M floppy",
                 true,
                 [] { return SourceFiles{{"floppy.img", std::string(1474560, 'f')}, {"readme.txt", "hello\n"}}; },
                 {"-b", "floppy.img"},
                 {"1 s0 x86 boot 1.44M floppy seg=0 type=0 count=1 /FLOPPY.IMG;1"},
                 {1474560},
                 {1474560}},
        RealCase{"genisoimage hard disk",
                 true,
                 [] { return SourceFiles{{"hd.img", withPartitionTable(2048 * 512)}}; },
                 {"-hard-disk-boot", "-b", "hd.img"},
                 {"1 s0 x86 boot hard disk seg=0 type=6 count=1 /HD.IMG;1"},
                 {2048u * 512},
                 {2048u * 512}},
        RealCase{"genisoimage no emulation, not bootable, load segment",
                 true,
                 [] { return SourceFiles{{"isolinux.bin", std::string(6000, char(0xFA))}}; },
                 {"-b", "isolinux.bin", "-no-emul-boot", "-boot-load-size", "4", "-no-boot", "-boot-load-seg",
                  "0x1000"},
                 {"1 s0 x86 noboot none seg=4096 type=0 count=4 /ISOLINUX.BIN;1"},
                 {6000},
                 {2048}}));

}  // namespace
