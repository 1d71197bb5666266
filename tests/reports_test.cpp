// The reports of crafted images: the descriptor set (-d), the path table (-p), the brief
// and detailed listings (-l, -l -v), where a directory ends, the order of the reports, and
// the errors that end a read. Images are built byte for byte and run through the binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "isobuilder.h"
#include "testsupport.h"

namespace {

using isotest::BuiltImage;
using isotest::Date7;
using isotest::DirRecordFields;
using isotest::Image;
using isotest::LayoutOptions;
using isotest::PathRecordFields;
using isotest::RunResult;
using isotest::StdinSource;
using isotest::TempDir;
using isotest::TreeFile;
using isotest::VolumeFields;

// The expected texts below spell the block size out as 2048, and the layout sums, such as 1844 or
// 1950 bytes of records, are worked out for it. Another value would break those literals first.
const uint32_t kBlock = isotest::kBlockSize;
// 16 * 2048 = 32768, the byte where the primary descriptor starts. A field's offset within the
// descriptor is added to it, so the system identifier at 8 is patched at byte 32776.
const uint64_t kPrimaryAt = uint64_t(16) * kBlock;

// The messages are compared whole with standard error, so a change of a single word in the tool's
// text has to be made here too.
const char* const kNoTerminator =
    "The image ends before its volume descriptor set terminator (a truncated image, or not an "
    "ISO 9660 image)";
const char* const kNotPrimary =
    "The first volume descriptor is not a primary volume descriptor, so the image has no path "
    "table";
const char* const kEndsInPathTable = "The image ends inside its path table";
const char* const kEndsInRecord = "The image ends inside a directory record";

// ---------------------------------------------------------------- building images

std::string blanks(size_t n) { return std::string(n, ' '); }

// Taking ints lets callers write 0xff or 0xD0 as plain numbers: where char is signed, a braced
// list of char would refuse them as narrowing. The low eight bits of each value are kept, and zero
// bytes are kept too, since the string grows by single characters and not from a C string.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += char(v);
    return out;
}

// Least significant byte first: 123456 is 0x0001E240 and gives the bytes 40 E2 01 00.
std::string le32(uint32_t value) {
    return bytes({int(value & 0xff), int((value >> 8) & 0xff), int((value >> 16) & 0xff), int(value >> 24)});
}

// `n` printable non-blank characters, different for each seed, so that a field shown with
// the wrong bytes, or with more of them than it may show, cannot match.
std::string nonBlank(size_t n, int seed) {
    std::string out;
    // '!' is 33 and the remainder is at most 93, so the characters run from '!' to '~' and never
    // reach the blank or DEL. Seed 1 starts at '(' (33 + 7). A shorter result is the beginning of
    // a longer one with the same seed, which is how nonBlank(68, 1) can be the expected cut of
    // nonBlank(128, 1).
    for (size_t i = 0; i < n; ++i)
        out += char('!' + (seed * 7 + int(i)) % 94);
    return out;
}

// Lower case and without leading zeros, so 200 gives "c8" and 4096 gives "1000". The uint32_t
// parameter matters for the flag bytes passed in: a uint8_t sent straight to the stream would
// print as a character.
std::string hexOf(uint32_t value) {
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

// `parent` is a record number of the path table counted from 1, not a block. The root is record 1
// and names itself as its parent.
PathRecordFields pathRecord(const std::string& name, uint32_t lba, uint16_t parent) {
    PathRecordFields r;
    r.name = name;
    r.lba = lba;
    r.parent = parent;
    return r;
}

// Returns the fields and not the encoded record, so that a test can still set a date, flags,
// system use bytes or a false length before calling dirRecord().
DirRecordFields fileFields(const std::string& ident, uint32_t lba, uint32_t size) {
    DirRecordFields f;
    f.ident = ident;
    f.lba = lba;
    f.size = size;
    return f;
}

std::string fileRecord(const std::string& ident, uint32_t lba, uint32_t size) {
    return isotest::dirRecord(fileFields(ident, lba, size));
}

// Flag 2 is the directory bit, shown as "Dir " by the detailed listing. The size is what this
// record claims about the directory; the directory's own first record states it separately.
std::string subdirRecord(const std::string& ident, uint32_t lba, uint32_t size = kBlock) {
    DirRecordFields f = fileFields(ident, lba, size);
    f.flags = 2;
    return isotest::dirRecord(f);
}

// A one-block directory holding only its own and its parent's record.
std::string emptyDirectory(uint32_t lba, uint32_t parentLba) {
    // Two records of 34 bytes, 68 in all, and no fill after them, so callers can append further
    // records directly. A root passes its own block twice, being its own parent.
    return isotest::dotRecord(lba, kBlock) + isotest::dotdotRecord(parentLba, kBlock);
}

std::string filledToBlockEnd(std::string block) {
    // The zero fill is what tells a reader that no more records follow in this block. A string
    // longer than a block would be cut by resize(), so callers pass at most one block.
    block.resize(kBlock, '\0');
    return block;
}

// A hand-made image: the primary descriptor at block 16 and the terminator at 17, the
// type L path table at `tableLba` (its M copy at `mTableLba`, none when 0) and every
// directory extent at its first block. The image ends where its last piece ends; the
// descriptor's path table and root fields describe exactly these pieces.
struct Crafted {
    // The first entry has to be the root: build() takes the block for the descriptor's root record
    // from it, and at(0) throws on an empty table.
    std::vector<PathRecordFields> table;
    // Keyed by first block. An extent may be longer than one block, and then the keys after it
    // must leave room, because build() does not check for overlaps.
    std::map<uint32_t, std::string> extents;
    uint32_t tableLba = 18;
    // With the defaults the L table has just block 18 to itself. A test that moves `tableLba` to
    // 19, or whose table outgrows one block, has to move this as well, or the M copy overwrites
    // part of the L table.
    uint32_t mTableLba = 19;
    uint32_t volumeBlocks = 0;  // 0: the blocks up to the end of the last extent
    // Identifiers and dates set here reach the image. The path table size, both table blocks, the
    // root record and the volume size are replaced by build().
    VolumeFields volume;
};

// The image ends at the end of its last block, as an image a tool writes
// does: one that ends right after a directory's last record is cut short.
void padTo(Image& image, uint64_t size) {
    // Grows the image and never shrinks it, so content written past `size` survives.
    if (image.size() < size)
        image.resize(size);
}
// setSize() is given the larger of the two sizes, which keeps the same rule as for Image: the
// length may grow but is not cut.
void padTo(isotest::SparseImage& image, uint64_t size) { image.setSize(std::max(image.size(), size)); }

// Target is Image, or SparseImage for extents far into the image.
template <typename Target = Image>
Target build(const Crafted& c) {
    // The L copy is encoded first because its byte length goes into the descriptor. The M copy
    // holds the same records, so one size serves both.
    const std::string table = isotest::pathTableL(c.table);
    // Works on a copy, so the caller's Crafted stays as it was and can be built again.
    VolumeFields v = c.volume;
    v.pathTableSize = uint32_t(table.size());
    v.lPath = c.tableLba;
    v.mPath = c.mTableLba;
    // The descriptor gives the root one block even when the extent is longer. Tests with a
    // two-block root state the true size in the root's own "." record, so they pass only if the
    // tool takes the extent from there.
    v.root = isotest::rootRecordFields(c.table.at(0).lba, kBlock);
    uint64_t end = 0;
    for (const auto& [lba, extent] : c.extents)
        end = std::max<uint64_t>(end, uint64_t(lba) * kBlock + extent.size());
    // Rounds up to whole blocks: a root at block 20 with 68 bytes ends at byte 41028, and (41028 +
    // 2047) / 2048 = 21 blocks. `volumeBlocks` replaces this where a test wants a volume smaller
    // or larger than the input.
    v.volumeSpaceSize = c.volumeBlocks != 0 ? c.volumeBlocks : uint32_t((end + kBlock - 1) / kBlock);

    Target image;
    image.putBlock(16, isotest::volumeDescriptor(v));
    image.putBlock(17, isotest::rawDescriptor(255));
    image.putBlock(c.tableLba, table);
    if (c.mTableLba != 0)
        image.putBlock(c.mTableLba, isotest::pathTableM(c.table));
    for (const auto& [lba, extent] : c.extents)
        image.putBlock(lba, extent);
    // With the end at byte 41028 this gives 21 * 2048 = 43008 bytes. Without it the image would
    // stop right behind the last record, which the tool reports as an image cut short.
    padTo(image, (end + kBlock - 1) / kBlock * kBlock);
    return image;
}

// Only a root directory, at block 20.
Crafted rootOnly(const std::string& rootExtent) {
    Crafted c;
    // The extent may run over several blocks, since nothing is placed behind it. The volume then
    // grows with it unless the caller sets `volumeBlocks`.
    c.table = {pathRecord("", 20, 1)};
    c.extents[20] = rootExtent;
    return c;
}

// The year counts from 1900, so 101 is 2001.
const Date7 kReadmeDate{101, 7, 15, 12, 30, 45, 0};

std::string readmeRecord() {
    // The record takes 46 bytes: 33 for the head, 12 for the identifier, and a pad byte because
    // the identifier's length is even. The detailed listing shows this length.
    DirRecordFields f = fileFields("README.TXT;1", 25, 1234);
    f.date = kReadmeDate;
    return isotest::dirRecord(f);
}

// The listing's example: the root at block 20 holds DOCS (block 23) and README.TXT;1
// (1,234 bytes at block 25); DOCS holds only its own and its parent's record.
Image workedListingImage() {
    Crafted c;
    c.table = {pathRecord("", 20, 1), pathRecord("DOCS", 23, 1)};
    c.extents[20] = emptyDirectory(20, 20) + subdirRecord("DOCS", 23) + readmeRecord();
    c.extents[23] = emptyDirectory(23, 20);
    // The file's data goes in after build() has fixed the volume size from the directories alone,
    // so the descriptor says 24 blocks and does not count block 25.
    Image image = build(c);
    image.putBlock(25, std::string(1234, 'r'));
    return image;
}

// The path table's example: records 1 root (block 20), 2 DOCS (23), 3 SRC (21) and
// 4 MAN (24, below DOCS), read from block 19, 46 bytes.
Image workedPathTableImage() {
    Crafted c;
    // The records take 10 + 12 + 12 + 12 = 46 bytes: eight for each head, then the name, then a
    // pad byte where the name's length is odd (the root's identifier counts as one byte). SRC
    // stands after DOCS here but lies at a lower block, so a report sorted by block differs from
    // the stored order.
    c.table = {pathRecord("", 20, 1), pathRecord("DOCS", 23, 1), pathRecord("SRC", 21, 1),
               pathRecord("MAN", 24, 2)};
    c.tableLba = 19;
    // The directories take blocks 20, 21, 23 and 24 and the L table block 19, which leaves 22 for
    // the M copy.
    c.mTableLba = 22;
    c.extents[20] = emptyDirectory(20, 20) + subdirRecord("DOCS", 23) + subdirRecord("SRC", 21);
    c.extents[21] = emptyDirectory(21, 20);
    c.extents[23] = emptyDirectory(23, 20) + subdirRecord("MAN", 24);
    c.extents[24] = emptyDirectory(24, 23);
    return build(c);
}

// ---------------------------------------------------------------- reading reports

bool hasLine(const std::string& text, const std::string& line) {
    // Compares whole lines, so trailing blanks count and a line with extra text behind the
    // expected one does not match.
    const std::vector<std::string> lines = isotest::splitLines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Takes a leading '[' as the mark of a heading. This holds for the descriptor report, and for a
// listing as long as no name in it starts with '['.
std::vector<std::string> reportHeadings(const std::string& text) {
    std::vector<std::string> headings;
    for (const std::string& line : isotest::splitLines(text))
        if (!line.empty() && line[0] == '[')
            headings.push_back(line);
    return headings;
}

// One line of the brief listing as the tool writes it: the name padded to 20
// columns (not at all when longer), then size, block and directory block.
std::string briefLine(const std::string& name, uint32_t size, uint32_t lba, uint32_t parent) {
    // README.TXT with size 1234, block 25 and directory block 20 gives ten blanks after the name,
    // then the numbers right-aligned in 9, 7 and 6 columns. setw() holds for one value and widens
    // for a longer one, but puts no blank in front of a number that fills its column. Lines where
    // the tool adds such a blank are therefore written out as literals.
    std::ostringstream line;
    line << name << blanks(name.size() < 20 ? 20 - name.size() : 0) << std::setw(9) << size << std::setw(7)
         << lba << std::setw(6) << parent << "\n";
    return line.str();
}

// One record's block of the detailed listing, without the line end of its Name line.
std::string fileBlock(uint32_t length, uint32_t lba, uint32_t size, const Date7& date, const std::string& flags,
                      uint32_t identLength, const std::string& name) {
    // Extended length 0 and volume sequence number 1 are fixed, so this fits records that leave
    // those two fields alone. The casts to unsigned make date fields print as numbers even where
    // they are held as single bytes. The caller adds the line end and the empty line after the
    // name, which lets a test check that nothing follows it.
    std::ostringstream block;
    block << "[FILE]\n"
          << "Length:              " << length << "\n"
          << "Extended Length:     0\n"
          << "LBA:                 " << lba << "\n"
          << "Filesize:            " << size << "\n"
          << "Year:                " << 1900 + unsigned(date.year) << "\n"
          << "Month:               " << unsigned(date.month) << "\n"
          << "Day:                 " << unsigned(date.day) << "\n"
          << "Hour:                " << unsigned(date.hour) << "\n"
          << "Minute:              " << unsigned(date.minute) << "\n"
          << "Second:              " << unsigned(date.second) << "\n"
          << "Timezone:            " << unsigned(date.zone) << "\n"
          << "Flags:               " << flags << "\n"
          << "Volume Seq Number:   1\n"
          << "Filename length:     " << identLength << "\n"
          << "Name:                " << name;
    return block.str();
}

// The detailed listing's blocks, keyed by the text of their Name line.
std::map<std::string, std::string> blocksByName(const std::string& listing) {
    static const std::string start = "[FILE]\n";
    // The leading line end ties the label to the start of a line, so the same words inside another
    // line are not taken for it.
    static const std::string nameLabel = "\nName:                ";
    std::map<std::string, std::string> blocks;
    // Each block runs from one "[FILE]" line to the next, and the last one to the end of the text;
    // `at` becomes npos after it and the loop ends. Whatever follows the last name, such as
    // closing empty lines, stays part of the block.
    for (size_t at = listing.find(start); at != std::string::npos;) {
        const size_t next = listing.find(start, at + start.size());
        const std::string block = listing.substr(at, next == std::string::npos ? std::string::npos : next - at);
        const size_t name = block.find(nameLabel);
        if (name != std::string::npos) {
            const size_t from = name + nameLabel.size();
            // A repeated name replaces the block stored before. That happens to the directories'
            // own records, whose names are all empty, so tests look up unique names here. If the
            // Name line has no line end, the length computed from npos is huge and substr() stops
            // at the end of the block.
            blocks[block.substr(from, block.find('\n', from) - from)] = block;
        }
        at = next;
    }
    return blocks;
}

// All three are EXPECT checks, so a failing run shows its status, its error text and the
// difference in the output together.
void expectReport(const RunResult& r, const std::string& expected) {
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(expected, r.out);
}

// The empty standard output is part of the contract: the tool has to find the error before it
// prints anything, even for a report that could have been written from the part already read.
void expectFailure(const RunResult& r, const std::string& message) {
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(message + "\n", r.err);
    EXPECT_EQ("", r.out) << "a read that fails prints no report";
}

// googletest makes a new fixture object for each test, so tests do not see each other's files.
class CraftedImage : public ::testing::Test {
protected:
    // Image or SparseImage.
    template <typename Target>
    std::string save(const Target& image) {
        // The name is the same for each call, so a second save() in one test replaces the first
        // image. A path from an earlier call then leads to the new content.
        const std::string path = tmp_.path("image.iso");
        image.writeTo(path);
        return path;
    }

    template <typename Target>
    RunResult run(const Target& image, const std::vector<std::string>& switches) {
        // The image comes first and the switches after it in the caller's order, which the tests
        // of the report order depend on.
        std::vector<std::string> args{"-f", save(image)};
        args.insert(args.end(), switches.begin(), switches.end());
        return isotest::runTool(args);
    }

    // Held by the fixture so that the saved image is still there when the tool runs, and later
    // runs within the same test can reuse its path.
    TempDir tmp_;
};

// ---------------------------------------------------------------- descriptor report

class DescriptorReport : public CraftedImage {};

TEST_F(DescriptorReport, PrimaryAndTerminatorAsInTheWorkedExample) {
    Crafted c;
    c.table = {pathRecord("", 23, 1)};
    c.extents[23] = emptyDirectory(23, 23);
    // The tables lie at 19 and 21 so that the two numbers in the report differ and a mix-up of
    // L-Path and M-Path shows.
    c.tableLba = 19;
    c.mTableLba = 21;
    c.volumeBlocks = 176;
    c.volume.sysIdent = "";
    c.volume.volIdent = "SAMPLE";
    Image image = build(c);
    // Makes the input as long as the 176 blocks that the descriptor claims; build() has padded it
    // only up to the root's block 23.
    image.resize(uint64_t(176) * kBlock);

    // The first literal is turned into a std::string so that the + signs after it join strings.
    // The path table is 10 bytes for a root alone: an 8-byte head, one identifier byte and a pad
    // byte. The primary's report ends with one empty line and the terminator's with two; the third
    // empty line closes the whole report.
    const std::string expected = std::string("[Primary Volume Descriptor]\n") +
                                 "Type:                Primary Volume Descriptor\n"
                                 "Identifier:          CD001\n"
                                 "Version:             1\n"
                                 "System Identifier:   " + blanks(32) + "\n" +
                                 "Volume Identifier:   SAMPLE" + blanks(26) + "\n" +
                                 "Volume Space Size:   176\n"
                                 "Volume Set Size:     1\n"
                                 "BlockSize:           2048\n"
                                 "Path Table Size:     10\n"
                                 "L-Path:              19\n"
                                 "M-Path:              21\n"
                                 "Volume Set Ident:    " + blanks(68) + "\n" +
                                 "Publisher Ident:     " + blanks(68) + "\n" +
                                 "Data Prep. Ident:    " + blanks(68) + "\n" +
                                 "Application Ident:   " + blanks(68) + "\n" +
                                 "Copyright Ident:     " + blanks(37) + "\n" +
                                 "Abstract File Ident: " + blanks(37) + "\n" +
                                 "Bibliographic Ident: " + blanks(37) + "\n" +
                                 "Creation Time:       2013050412300000\n"
                                 "Modification Time:   2013050412300000\n"
                                 "Expiration Time:     0000000000000000\n"
                                 "Effective Time:      0000000000000000\n"
                                 "File Struct Version: 1\n"
                                 "Unused:              0\n"
                                 "Directory Length:    34\n"
                                 "LBA:                 23\n"
                                 "Data length:         2048\n"
                                 "Year:                2013\n"
                                 "Month:               5\n"
                                 "Day:                 4\n"
                                 "Hour:                12\n"
                                 "Minute:              30\n"
                                 "Second:              0\n"
                                 "Timezone:            0\n"
                                 "\n"
                                 "[Volume Descriptor Set Terminator]\n"
                                 "Type:                Volume Descriptor Set Terminator\n"
                                 "Identifier:          CD001\n"
                                 "Version:             1\n"
                                 "\n"
                                 "\n"
                                 "\n";
    expectReport(run(image, {"-d"}), expected);
}

// Fields of the primary report, each case patching bytes of the descriptor of a plain
// image (offsets from the start of its block) and naming whole lines the report must hold.
struct FieldCase {
    // Serves as the case's name in googletest's messages through PrintTo() below.
    const char* what;
    std::vector<std::pair<size_t, std::string>> patches;
    std::vector<std::string> lines;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FieldCase. Without it a failing case would be printed as raw bytes instead of its description.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.what; }

// Offsets follow from the field lengths. The file identifiers are 37 bytes each: 702, 739, 776.
// Dates take 16 digits and a zone byte: creation starts at 813 with its zone at 829, modification
// at 830 with its zone at 846, and the effective date's zone is at 880. The root record starts at
// 156, so its block is at 156 + 2, its data length at 156 + 10, its year at 156 + 18 and its zone
// at 156 + 24. Numbers stored in both orders have the big-endian copy right after the
// little-endian one.
const std::vector<FieldCase> kFieldCases = {
    {"the 128-character identifiers show their first 68 characters",
     {{190, nonBlank(128, 1)}, {318, nonBlank(128, 2)}, {446, nonBlank(128, 3)}, {574, nonBlank(128, 4)}},
     {"Volume Set Ident:    " + nonBlank(68, 1), "Publisher Ident:     " + nonBlank(68, 2),
      "Data Prep. Ident:    " + nonBlank(68, 3), "Application Ident:   " + nonBlank(68, 4)}},
    {"the three 37-character file identifiers lie back to back and show 37 each",
     {{702, nonBlank(37, 5)}, {739, nonBlank(37, 6)}, {776, nonBlank(37, 7)}},
     {"Copyright Ident:     " + nonBlank(37, 5), "Abstract File Ident: " + nonBlank(37, 6),
      "Bibliographic Ident: " + nonBlank(37, 7)}},
    {"a text field that starts with a zero byte shows nothing",
     {{8, std::string(1, '\0') + "HIDDEN"}},
     {"System Identifier:   "}},
    {"a text field ends at its first zero byte", {{40, std::string("AB\0CD", 5)}}, {"Volume Identifier:   AB"}},
    {"text is written verbatim, percent signs included",
     {{8, "%s%n%x"}},
     {"System Identifier:   %s%n%x" + blanks(26)}},
    {"a date with a zero zone byte shows its sixteen digits only",
     {{813, "1999123123595900"}, {829, bytes({0})}},
     {"Creation Time:       1999123123595900"}},
    {"a non-zero zone byte shows as a seventeenth character",
     {{830, "2001021509153000"}, {846, "$"}, {880, bytes({0xD0})}},
     {"Modification Time:   2001021509153000$", "Effective Time:      0000000000000000" + bytes({0xD0})}},
    {"year byte 0 is 1900", {{174, bytes({0})}}, {"Year:                1900"}},
    {"year byte 255 is 2155", {{174, bytes({255})}}, {"Year:                2155"}},
    {"zone byte 0xEC west of Greenwich shows unsigned", {{180, bytes({0xEC})}}, {"Timezone:            236"}},
    {"the M-Path is decoded most significant byte first",
     {{148, bytes({0x00, 0x00, 0x01, 0x15})}},
     {"M-Path:              277", "L-Path:              18"}},
    {"only the little-endian copies of both-order numbers are shown",
     {{84, bytes({0xff, 0xff, 0xff, 0xff})},
      {122, bytes({0xff, 0xff})},
      {130, bytes({0xff, 0xff})},
      {136, bytes({0xff, 0xff, 0xff, 0xff})}},
     {"Volume Space Size:   21", "Volume Set Size:     1", "BlockSize:           2048", "Path Table Size:     10"}},
    {"the root record's numbers are decoded little-endian",
     {{158, le32(0x01020304)}, {166, le32(123456)}},
     {"LBA:                 16909060", "Data length:         123456"}},
    {"identifier and version are shown and not tested",
     {{1, "XXXXX"}, {6, bytes({9})}},
     {"Identifier:          XXXXX", "Version:             9"}},
    {"control bytes in identifiers are escaped, so no line is forged and the terminal is not driven",
     {{8, "A\033[2J\r" + std::string(26, ' ')}, {40, "V\nType:  x\x7f" + std::string(21, ' ')}},
     {"System Identifier:   A\\033[2J\\015" + std::string(26, ' '),
      "Volume Identifier:   V\\012Type:  x\\177" + std::string(21, ' ')}},
    {"a backslash is shown as it is", {{40, "A\\B" + std::string(29, ' ')}},
     {"Volume Identifier:   A\\B" + std::string(29, ' ')}},
};

// The second base adds GetParam() to the fixture, so the saving and running of images is shared
// with the plain tests.
class DescriptorField : public CraftedImage, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(DescriptorField, ShowsTheLine) {
    // A new image for each case, so patches do not add up from one case to the next.
    Image image = isotest::buildImage({}).image;
    for (const auto& [offset, patch] : GetParam().patches)
        image.put(kPrimaryAt + offset, patch);
    const RunResult r = run(image, {"-d"});
    // Status 0 is expected even where a patch points the root record at block 16909060 or the
    // M-Path at block 277, both beyond this image. The tool therefore has to reach the directories
    // by way of the L path table.
    ASSERT_EQ(0, r.status) << r.err;
    for (const std::string& line : GetParam().lines)
        EXPECT_TRUE(hasLine(r.out, line)) << "missing line \"" << line << "\" in\n" << r.out;
}

// The generated tests are named by position, so a case put in the middle of the table renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Fields, DescriptorField, ::testing::ValuesIn(kFieldCases));

TEST_F(DescriptorReport, OtherDescriptorsGetTheBaseReportAndTwoEmptyLines) {
    VolumeFields supplementary;
    supplementary.type = 2;
    // Type 2 is the one extra type with a text of its own here. 0, 3 and 200 stand for the types
    // that share the fallback text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {isotest::volumeDescriptor(supplementary), "Supplementary Volume Descriptor"},
        {isotest::rawDescriptor(0), "Onbekend"},
        {isotest::rawDescriptor(3), "Onbekend"},
        {isotest::rawDescriptor(200), "Onbekend"},
    };
    for (const auto& [descriptor, typeText] : cases) {
        SCOPED_TRACE(typeText);
        LayoutOptions options;
        // Extra descriptors stand between the primary, which keeps block 16, and the terminator.
        options.extraDescriptors = {descriptor};
        const RunResult r = run(isotest::buildImage({}, {}, options).image, {"-d"});
        // Starts with the last line of the primary's report, so the single empty line between the
        // two reports is checked as well.
        const std::string tail = "Timezone:            0\n"
                                 "\n"
                                 "[Volume Descriptor]\n"
                                 "Type:                " +
                                 typeText +
                                 "\n"
                                 "Identifier:          CD001\n"
                                 "Version:             1\n"
                                 "\n"
                                 "\n"
                                 "[Volume Descriptor Set Terminator]\n"
                                 "Type:                Volume Descriptor Set Terminator\n"
                                 "Identifier:          CD001\n"
                                 "Version:             1\n"
                                 "\n"
                                 "\n"
                                 "\n";
        ASSERT_EQ(0, r.status) << r.err;
        // Keeps the subtraction below from wrapping: with an output shorter than the tail, the
        // unsigned difference would be huge and substr() would throw.
        ASSERT_GE(r.out.size(), tail.size());
        EXPECT_EQ(tail, r.out.substr(r.out.size() - tail.size()));
    }
}

TEST_F(DescriptorReport, AnyTypeByte255EndsTheSet) {
    BuiltImage built = isotest::buildImage({});
    // A version byte that is a letter: the five identifier characters must not run on into it.
    built.image.putBlock(built.layout.terminatorLba, isotest::rawDescriptor(255, "BOGUS", 'A'));
    // The listing is asked for as well to show that reading goes on normally behind a terminator
    // with a strange identifier.
    const RunResult r = run(built.image, {"-d", "-l"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ((std::vector<std::string>{"[Primary Volume Descriptor]", "[Volume Descriptor Set Terminator]"}),
              reportHeadings(r.out));
    // 'A' is 65, which the version line must show as a number. The two listing lines are the
    // root's own and its parent's record, followed by the empty line of that directory and the one
    // that closes the listing.
    const std::string expectedEnd = "[Volume Descriptor Set Terminator]\n"
                                    "Type:                Volume Descriptor Set Terminator\n"
                                    "Identifier:          BOGUS\n"
                                    "Version:             65\n"
                                    "\n"
                                    "\n"
                                    "\n" +
                                    briefLine("..", kBlock, 20, 20) + briefLine("..", kBlock, 20, 20) + "\n\n";
    ASSERT_GE(r.out.size(), expectedEnd.size());
    EXPECT_EQ(expectedEnd, r.out.substr(r.out.size() - expectedEnd.size()));
}

TEST_F(DescriptorReport, TwoPrimariesAreBothReportedAndThePathTableComesFromTheFirst) {
    VolumeFields second;
    second.volIdent = "SECOND";
    // Block 300 and 5000 bytes do not fit this small image, so a tool that used the second
    // descriptor for the path table would fail or print another heading.
    second.lPath = 300;
    second.pathTableSize = 5000;
    LayoutOptions options;
    options.extraDescriptors = {isotest::volumeDescriptor(second)};
    const BuiltImage built = isotest::buildImage({}, {}, options);
    const RunResult r = run(built.image, {"-d", "-p"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ((std::vector<std::string>{"[Primary Volume Descriptor]", "[Primary Volume Descriptor]",
                                        "[Volume Descriptor Set Terminator]"}),
              reportHeadings(r.out));
    EXPECT_TRUE(hasLine(r.out, "Volume Identifier:   SECOND" + blanks(26)));
    EXPECT_TRUE(hasLine(r.out, "L-Path:              300"));
    EXPECT_TRUE(hasLine(r.out, "Path table starts at block " + std::to_string(built.layout.pathTableLba) +
                                   ", size " + std::to_string(built.layout.pathTableSize)))
        << r.out;
}

// "error" stays the first line; the second names the descriptor's block, the
// byte and what belongs there.
TEST_F(DescriptorReport, APrimaryWithAWrongVersionOrReservedByteIsAnError) {
    // Both messages end in the same advice, so it is kept once and appended to each.
    const std::string advice = ": a damaged image or no ISO 9660 one (file(1) tells what the file holds)";
    const std::string version = ", its file structure version, where 1 belongs" + advice;
    const std::string reserved = ", which is reserved, where 0 belongs" + advice;
    // Byte 881 must hold 1 and byte 882 must hold 0. The version is tried on both sides of its one
    // valid value.
    const std::vector<std::tuple<size_t, int, std::string>> cases = {
        {881, 2, "block 16 holds 2 in byte 881" + version},
        {881, 0, "block 16 holds 0 in byte 881" + version},
        {882, 1, "block 16 holds 1 in byte 882" + reserved}};
    for (const auto& [offset, value, second] : cases) {
        SCOPED_TRACE("byte " + std::to_string(offset) + " = " + std::to_string(value));
        Image image = isotest::buildImage({}).image;
        image.put(kPrimaryAt + offset, bytes({value}));
        // The message holds a line end of its own, and expectFailure() adds the last one, so
        // standard error has exactly two lines.
        expectFailure(run(image, {"-d"}), "error\nThe primary volume descriptor at " + second);
    }
    // The check is not limited to the first descriptor: the second primary follows directly on
    // block 16, and the message has to name block 17.
    VolumeFields second;
    second.fsv = 2;
    LayoutOptions options;
    options.extraDescriptors = {isotest::volumeDescriptor(second)};
    SCOPED_TRACE("a second primary descriptor with version 2");
    expectFailure(run(isotest::buildImage({}, {}, options).image, {"-d"}),
                  "error\nThe primary volume descriptor at block 17 holds 2 in byte 881" + version);
}

// ---------------------------------------------------------------- path table report

class PathTableReport : public CraftedImage {};

TEST_F(PathTableReport, WorkedExampleSortedByBlockWithTheOriginalNumbers) {
    // Blocks are printed in hexadecimal: 20, 21, 23 and 24 become 14, 15, 17 and 18. The first
    // column keeps the record's number in the stored table, because the parent column refers to
    // it: MAN's parent 2 is DOCS, which is printed third. The root has no visible name, so its
    // line ends in a blank.
    expectReport(run(workedPathTableImage(), {"-p"}),
                 "Path table starts at block 19, size 46\n"
                 "   1:    1 14 \n"
                 "   3:    1 15 SRC\n"
                 "   2:    1 17 DOCS\n"
                 "   4:    2 18 MAN\n"
                 "\n");
}

TEST_F(PathTableReport, RootOnly) {
    expectReport(run(isotest::buildImage({}).image, {"-p"}),
                 "Path table starts at block 18, size 10\n"
                 "   1:    1 14 \n"
                 "\n");
}

TEST_F(PathTableReport, NamesOfOddLengthAreFollowedByAPadByte) {
    // The lengths 1 to 5 alternate between padded and unpadded records: 10 + 10 + 10 + 12 + 12 +
    // 14 = 68 bytes. A reader that missed the pad byte after "A" would read all later records one
    // byte off.
    const BuiltImage built = isotest::buildImage({}, {"A", "BB", "CCC", "DDDD", "EEEEE"});
    // The expected text holds fixed block numbers (21 to 25 are 15 to 19 in hexadecimal), so the
    // builder's layout is checked first. A changed layout then fails here and not as a puzzling
    // difference in the report.
    ASSERT_EQ(18u, built.layout.pathTableLba);
    ASSERT_EQ(21u, built.layout.dirLba.at("A"));
    ASSERT_EQ(25u, built.layout.dirLba.at("EEEEE"));
    expectReport(run(built.image, {"-p"}),
                 "Path table starts at block 18, size 68\n"
                 "   1:    1 14 \n"
                 "   2:    1 15 A\n"
                 "   3:    1 16 BB\n"
                 "   4:    1 17 CCC\n"
                 "   5:    1 18 DDDD\n"
                 "   6:    1 19 EEEEE\n"
                 "\n");
}

TEST_F(PathTableReport, BlocksInLowerCaseHexWithAsManyDigitsAsNeeded) {
    Crafted c;
    // Stored as 4096, 255, 2748 so that a sort is needed, and a sort of the hexadecimal texts
    // would put "1000" in front of "14". The table takes 10 + 10 + 10 + 12 = 42 bytes.
    c.table = {pathRecord("", 20, 1), pathRecord("K4", 4096, 1), pathRecord("FF", 255, 1),
               pathRecord("ABC", 0xabc, 1)};
    c.extents[20] = emptyDirectory(20, 20);
    // Every directory of the path table needs an extent in the image: one that lies past the
    // input's end ends the run with an error, even when just the path table is asked for.
    for (uint32_t lba : {4096u, 255u, 0xabcu})
        c.extents[lba] = emptyDirectory(lba, 20);
    expectReport(run(build(c), {"-p"}),
                 "Path table starts at block 18, size 42\n"
                 "   1:    1 14 \n"
                 "   3:    1 ff FF\n"
                 "   4:    1 abc ABC\n"
                 "   2:    1 1000 K4\n"
                 "\n");
}

// Parent numbers are 16 bits, so a parent never needs more than its 5 columns; an index
// past 9,999 needs more than its 4.
TEST_F(PathTableReport, NumbersWiderThanTheirColumnsArePrintedInFull) {
    // Record 10000 is the first with a five-digit number, and it takes one more record to have it
    // as a parent.
    const int last = 10001;
    const uint32_t rootLba = 200;
    Crafted c;
    // The table is 137,998 bytes long, which is 68 blocks. The L copy fills blocks 18 to 85 and
    // the M copy 100 to 167, so both end below the root at block 200.
    c.mTableLba = 100;
    c.table = {pathRecord("", rootLba, 1)};
    c.extents[rootLba] = emptyDirectory(rootLba, rootLba);
    for (int i = 2; i <= last; ++i) {
        const uint16_t parent = uint16_t(i == last ? last - 1 : 1);
        // Record i lies at block 199 + i, so the blocks rise with the record numbers and the
        // sorted report keeps the stored order. The checks below can then use lines[i] for record
        // i.
        const uint32_t lba = rootLba + uint32_t(i) - 1;
        c.table.push_back(pathRecord("D" + std::to_string(i), lba, parent));
        // The last directory is a child of the record before it, whose block is one lower; the
        // others are children of the root.
        c.extents[lba] = emptyDirectory(lba, parent == 1 ? rootLba : lba - 1);
    }
    const RunResult r = run(build(c), {"-p"});
    ASSERT_EQ(0, r.status) << r.err;
    const std::vector<std::string> lines = isotest::splitLines(r.out);
    // The heading, one line for each of the 10,001 records, and the closing empty line.
    ASSERT_EQ(size_t(last) + 2, lines.size());
    EXPECT_EQ("   1:    1 c8 ", lines[1]);
    EXPECT_EQ("   2:    1 c9 D2", lines[2]);
    EXPECT_EQ(" 999:    1 " + hexOf(rootLba + 998) + " D999", lines[999]);
    EXPECT_EQ("9999:    1 " + hexOf(rootLba + 9998) + " D9999", lines[9999]);
    EXPECT_EQ("10000:    1 " + hexOf(rootLba + 9999) + " D10000", lines[10000]);
    // Both numbers are wider than usual here: the index takes five columns instead of four, and
    // the parent fills its five, so no blank is left after the colon.
    EXPECT_EQ("10001:10000 " + hexOf(rootLba + 10000) + " D10001", lines[10001]);
}

// ---------------------------------------------------------------- listings

class Listing : public CraftedImage {};

TEST_F(Listing, BriefWorkedExample) {
    // Each directory starts with its own record and its parent's, both shown as "..". The last
    // column is the block of the directory being listed, so the second line of DOCS reads 20 for
    // the root and then 23 for DOCS itself. An empty line ends each directory and one more ends
    // the listing.
    expectReport(run(workedListingImage(), {"-l"}),
                 "..                       2048     20    20\n"
                 "..                       2048     20    20\n"
                 "DOCS                     2048     23    20\n"
                 "README.TXT               1234     25    20\n"
                 "\n"
                 "..                       2048     23    23\n"
                 "..                       2048     20    23\n"
                 "\n"
                 "\n");
}

TEST_F(Listing, DetailedWorkedExample) {
    // The identifier length 12 counts the ";1" that the Name line leaves out.
    const std::string readme = "[FILE]\n"
                               "Length:              46\n"
                               "Extended Length:     0\n"
                               "LBA:                 25\n"
                               "Filesize:            1234\n"
                               "Year:                2001\n"
                               "Month:               7\n"
                               "Day:                 15\n"
                               "Hour:                12\n"
                               "Minute:              30\n"
                               "Second:              45\n"
                               "Timezone:            0\n"
                               "Flags:               \n"
                               "Volume Seq Number:   1\n"
                               "Filename length:     12\n"
                               "Name:                README.TXT";
    // A default Date7 stands for the date of the records made without one, as the builder's own
    // and parent records are.
    const Date7 date;
    // A directory's own record has a zero byte as its identifier and shows an empty name; the
    // parent's has the byte 1, which is printed raw. Lengths are 33 + 1 = 34, and 33 + 4 + 1 pad =
    // 38 for DOCS. Each block is followed by an empty line, each directory by a second one, and
    // the listing by a last one.
    const std::string expected = fileBlock(34, 20, 2048, date, "Dir ", 1, "") + "\n\n" +
                                 fileBlock(34, 20, 2048, date, "Dir ", 1, "\x01") + "\n\n" +
                                 fileBlock(38, 23, 2048, date, "Dir ", 4, "DOCS") + "\n\n" + readme + "\n\n" +
                                 "\n" + fileBlock(34, 23, 2048, date, "Dir ", 1, "") + "\n\n" +
                                 fileBlock(34, 20, 2048, date, "Dir ", 1, "\x01") + "\n\n" + "\n" + "\n";
    expectReport(run(workedListingImage(), {"-l", "-v"}), expected);
}

TEST_F(Listing, DirectoriesInAscendingBlockOrder) {
    // The directories come in the order 20, 21, 23, 24, while the records inside one keep their
    // stored order: the root still shows DOCS at 23 before SRC at 21.
    expectReport(run(workedPathTableImage(), {"-l"}),
                 briefLine("..", kBlock, 20, 20) + briefLine("..", kBlock, 20, 20) +
                     briefLine("DOCS", kBlock, 23, 20) + briefLine("SRC", kBlock, 21, 20) + "\n" +
                     briefLine("..", kBlock, 21, 21) + briefLine("..", kBlock, 20, 21) + "\n" +
                     briefLine("..", kBlock, 23, 23) + briefLine("..", kBlock, 20, 23) +
                     briefLine("MAN", kBlock, 24, 23) + "\n" + briefLine("..", kBlock, 24, 24) +
                     briefLine("..", kBlock, 23, 24) + "\n" + "\n");
}

TEST_F(Listing, NamesVersionsAndColumns) {
    // Exactly ";1" at the end is dropped, so ";12" stays and "A.;1" keeps its dot. Any
    // one-character identifier, such as "X", shows as "..". The last three names are 20, 21 and 30
    // characters long without their version, which covers a name that just fills its column and
    // two that are wider.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"README.TXT;1", "README.TXT"},
        {"A.;1", "A."},
        {"B;1", "B"},
        {"TWODIGIT.TXT;12", "TWODIGIT.TXT;12"},
        {"NOVERSION.TXT", "NOVERSION.TXT"},
        {"ENDSDOT.", "ENDSDOT."},
        {"X", ".."},
        {"ABCDEFGHIJKLMNOP.TXT;1", "ABCDEFGHIJKLMNOP.TXT"},
        {"ABCDEFGHIJKLMNOPQ.TXT;1", "ABCDEFGHIJKLMNOPQ.TXT"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.TXT;1", "ABCDEFGHIJKLMNOPQRSTUVWXYZ.TXT"},
    };
    std::vector<TreeFile> files;
    for (size_t i = 0; i < cases.size(); ++i)
        files.push_back({cases[i].first, std::string(i + 1, 'c'), 0});
    const BuiltImage built = isotest::buildImage(files, {"D"});
    const RunResult r = run(built.image, {"-l"});
    ASSERT_EQ(0, r.status) << r.err;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string line = briefLine(cases[i].second, uint32_t(i + 1), built.layout.fileLba.at(cases[i].first),
                                           built.layout.rootLba);
        EXPECT_NE(std::string::npos, r.out.find(line)) << "no line \"" << line << "\" for " << cases[i].first;
    }
    // The one-character rule does not depend on the kind of record: the directory D shows as ".."
    // in its parent too.
    const std::string oneLetterDirectory = briefLine("..", kBlock, built.layout.dirLba.at("D"), built.layout.rootLba);
    EXPECT_NE(std::string::npos, r.out.find(oneLetterDirectory)) << r.out;
    // 18 lines: the root's two records, ten files, D and an empty line, then D's two records, an
    // empty line and the closing one. The count catches extra lines, which the searches above
    // would miss.
    EXPECT_EQ(2 + cases.size() + 1 + 1 + 2 + 1 + 1, isotest::splitLines(r.out).size()) << r.out;
}

TEST_F(Listing, FlagWords) {
    // Words come in the order of the bits from the lowest up, each with a blank after it. The bits
    // 0x20 and 0x40 have no word, so 0x60 gives an empty text and 0xff gives six words.
    const std::vector<std::pair<uint8_t, std::string>> cases = {
        {0x00, ""},
        {0x01, "Hidden "},
        {0x02, "Dir "},
        {0x04, "Associated "},
        {0x08, "Ex Attr "},
        {0x10, "Permissions "},
        {0x60, ""},
        {0x80, "Final Dir "},
        {0x82, "Dir Final Dir "},
        {0xff, "Hidden Dir Associated Ex Attr Permissions Final Dir "},
    };
    std::vector<TreeFile> files;
    for (const auto& [flags, words] : cases)
        files.push_back({"F" + hexOf(flags) + ".TXT;1", "data", flags});
    const RunResult r = run(isotest::buildImage(files).image, {"-l", "-v"});
    ASSERT_EQ(0, r.status) << r.err;
    const std::map<std::string, std::string> blocks = blocksByName(r.out);
    for (const auto& [flags, words] : cases) {
        const std::string name = "F" + hexOf(flags) + ".TXT";
        SCOPED_TRACE(name);
        ASSERT_EQ(1u, blocks.count(name));
        // The line ends on both sides make this a test of the whole line, so a word too many fails
        // as well as a missing one.
        EXPECT_NE(std::string::npos, blocks.at(name).find("\nFlags:               " + words + "\n"))
            << blocks.at(name);
    }
}

TEST_F(Listing, DetailedRecordFields) {
    // The two records sit at the ends of the ranges: year byte 0 is 1900 and 255 is 2155, zone
    // 0xEC must show as 236 and not as a negative number, and 4000000000 does not fit a signed
    // 32-bit integer. Their data blocks 30 and 31 are not in the image, which a listing must not
    // mind.
    DirRecordFields old = fileFields("OLD.TXT;1", 30, 1);
    old.date = Date7{0, 1, 2, 3, 4, 5, 0xEC};
    old.extLen = 5;
    DirRecordFields late = fileFields("LATE.TXT;1", 31, 4000000000u);
    late.date = Date7{255, 12, 31, 23, 59, 58, 0x30};
    late.volSeq = 2;
    const RunResult r = run(
        build(rootOnly(emptyDirectory(20, 20) + isotest::dirRecord(old) + isotest::dirRecord(late))), {"-l", "-v"});
    ASSERT_EQ(0, r.status) << r.err;
    const std::map<std::string, std::string> blocks = blocksByName(r.out);
    ASSERT_EQ(1u, blocks.count("OLD.TXT"));
    ASSERT_EQ(1u, blocks.count("LATE.TXT"));
    const std::string& o = blocks.at("OLD.TXT");
    for (const char* line : {"\nExtended Length:     5\n", "\nYear:                1900\n", "\nMonth:               1\n",
                             "\nDay:                 2\n", "\nHour:                3\n", "\nMinute:              4\n",
                             "\nSecond:              5\n", "\nTimezone:            236\n"})
        EXPECT_NE(std::string::npos, o.find(line)) << line << " not in\n" << o;
    const std::string& l = blocks.at("LATE.TXT");
    for (const char* line : {"\nFilesize:            4000000000\n", "\nYear:                2155\n",
                             "\nTimezone:            48\n", "\nVolume Seq Number:   2\n"})
        EXPECT_NE(std::string::npos, l.find(line)) << line << " not in\n" << l;
}

// A system use area holding zero bytes and record-like bytes is skipped whole; after a
// record of odd length the pad byte is skipped and the next record read.
TEST_F(Listing, SystemUseAreaAndOddRecordLength) {
    DirRecordFields sua = fileFields("SUA.TXT;1", 30, 111);
    // The area ends in a well-formed record for FAKE.TXT. A reader that steps by anything but the
    // record's length could come upon it and list it.
    sua.systemUse = "PX" + bytes({0x24, 0x01, 0, 0, 0, 0, 0x2e, 0x01}) + "NM" + bytes({0x0a, 0x01, 0}) + "sua.txt" +
                    bytes({0, 0, 0}) + fileRecord("FAKE.TXT;1", 99, 99);
    DirRecordFields odd = fileFields("ODDLEN.TXT;1", 31, 222);
    odd.systemUse = "Z";
    // 33 for the head, 12 for the identifier, 1 pad byte and 1 system use byte make 47, an odd
    // length that the record states as it is.
    odd.lengthOverride = 33 + 12 + 1 + 1;
    const std::string extent = emptyDirectory(20, 20) + isotest::dirRecord(sua) + isotest::dirRecord(odd) +
                               std::string(1, '\0') + fileRecord("AFTER.TXT;1", 32, 333);
    const Image image = build(rootOnly(extent));
    expectReport(run(image, {"-l"}), briefLine("..", kBlock, 20, 20) + briefLine("..", kBlock, 20, 20) +
                                         briefLine("SUA.TXT", 111, 30, 20) + briefLine("ODDLEN.TXT", 222, 31, 20) +
                                         briefLine("AFTER.TXT", 333, 32, 20) + "\n" + "\n");
    const RunResult verbose = run(image, {"-l", "-v"});
    const std::map<std::string, std::string> blocks = blocksByName(verbose.out);
    ASSERT_EQ(1u, blocks.count("ODDLEN.TXT"));
    EXPECT_NE(std::string::npos, blocks.at("ODDLEN.TXT").find("\nLength:              47\n"));
}

// ---------------------------------------------------------------- names that could drive a terminal

// Each name is given to a directory below the root, so it shows in the path table, in the
// root's brief listing and in the Name line of the detailed listing.
struct NameCase {
    // Printed by SCOPED_TRACE, since the cases run in one loop and not as tests of their own.
    const char* what;
    std::string identifier;
    std::string listed;     // -l
    std::string detailed;   // -l -v
    std::string pathTable;  // -p
};

// For names that all three reports show in the same way.
NameCase shownAlike(const char* what, const std::string& identifier, const std::string& shown) {
    return {what, identifier, shown, shown, shown};
}

// Control bytes and DEL become a backslash and three octal digits: 0x1b is \033 and 0x7f is \177.
// A backslash in a name is doubled, so that an escape cannot be confused with a name that holds
// the same characters; the descriptor report leaves a backslash single. Bytes from 0x80 up pass
// through. The string with the zero byte needs its explicit length, or it would end at "AB".
const std::vector<NameCase> kNameCases = {
    shownAlike("a colour sequence", "A\x1b[31mB", "A\\033[31mB"),
    shownAlike("a line end that would forge a line", "X\nY   2048     99    20", "X\\012Y   2048     99    20"),
    shownAlike("DEL", "D\x7f", "D\\177"),
    shownAlike("tab, carriage return and 0x1F", "T\tU\r\x1f", "T\\011U\\015\\037"),
    shownAlike("a backslash", "B\\S", "B\\\\S"),
    shownAlike("UTF-8 bytes stay as they are", "CAF\xc3\xa9", "CAF\xc3\xa9"),
    {"a one-byte control identifier", "\x1b", "..", "\\033", "\\033"},
    {"a one-byte identifier 1 shows as it always has", "\x01", "..", "\x01", "\x01"},
    // A directory record keeps its identifier up to the first zero byte; the path table
    // keeps the whole identifier.
    {"a zero byte", std::string("AB\0C", 4), "AB", "AB", "AB\\000C"},
};

class Names : public CraftedImage {
protected:
    // The directories follow the root block by block, so the index of a case gives its block both
    // when the image is built and when its lines are checked.
    static uint32_t lbaOf(size_t i) { return 21 + uint32_t(i); }

    Image namesImage() {
        Crafted c;
        c.table = {pathRecord("", 20, 1)};
        std::string root = emptyDirectory(20, 20);
        for (size_t i = 0; i < kNameCases.size(); ++i) {
            // The same identifier goes into the path table and into the root's record, so one
            // image serves the three reports. Case i becomes record i + 2 of the table, behind the
            // root.
            c.table.push_back(pathRecord(kNameCases[i].identifier, lbaOf(i), 1));
            root += subdirRecord(kNameCases[i].identifier, lbaOf(i));
            c.extents[lbaOf(i)] = emptyDirectory(lbaOf(i), 20);
        }
        c.extents[20] = root;
        return build(c);
    }
};

TEST_F(Names, ControlBytesAndBackslashesAreEscapedInEveryReport) {
    const Image image = namesImage();
    const RunResult brief = run(image, {"-l"});
    const RunResult detailed = run(image, {"-l", "-v"});
    const RunResult table = run(image, {"-p"});
    for (const RunResult* r : {&brief, &detailed, &table}) {
        ASSERT_EQ(0, r->status) << r->err;
        EXPECT_EQ("", r->err);
    }
    for (size_t i = 0; i < kNameCases.size(); ++i) {
        const NameCase& k = kNameCases[i];
        SCOPED_TRACE(k.what);
        const std::string line = briefLine(k.listed, kBlock, lbaOf(i), 20);
        EXPECT_NE(std::string::npos, brief.out.find(line)) << "no line \"" << line << "\" in\n" << brief.out;
        const uint32_t length = uint32_t(k.identifier.size());
        // The length counts stored bytes and not shown ones: "D" with DEL has two, which makes 33
        // + 2 + 1 pad = 36, although it is shown as five characters. A pad byte is needed when the
        // identifier's length is even.
        const std::string block = fileBlock(33 + length + (length % 2 == 0 ? 1 : 0), lbaOf(i), kBlock, Date7{},
                                            "Dir ", length, k.detailed);
        // The empty line in the search text proves that the name ends where expected and that no
        // raw bytes follow the escaped ones.
        EXPECT_NE(std::string::npos, detailed.out.find(block + "\n\n")) << "no block\n" << block << "\nin\n"
                                                                         << detailed.out;
        std::ostringstream record;
        // Numbers count from 1 and the root is the first, so case i is record i + 2, with the root
        // as its parent.
        record << std::setw(4) << i + 2 << ":    1 " << hexOf(lbaOf(i)) << " " << k.pathTable;
        EXPECT_TRUE(hasLine(table.out, record.str())) << table.out;
    }
    // The root's two records and one line per name, then each directory's own two.
    const size_t directories = kNameCases.size() + 1;
    // With nine names there are ten directories: 20 own and parent records, 9 names, 10 empty
    // lines and the closing one, 40 in all. A line end let through unescaped would raise the
    // count.
    EXPECT_EQ(2 * directories + kNameCases.size() + directories + 1, isotest::splitLines(brief.out).size());
    EXPECT_EQ(directories + 2, isotest::splitLines(table.out).size());
    // The brief listing alone is tested for raw bytes, because the other two print the identifier
    // 1 as it is. The cast keeps bytes such as 0xC3 from comparing as negative where char is
    // signed.
    for (char c : brief.out)
        EXPECT_TRUE(c == '\n' || (uint8_t(c) >= 0x20 && uint8_t(c) != 0x7f))
            << "a raw control byte " << int(uint8_t(c)) << " in the brief listing";
}

// ---------------------------------------------------------------- columns that run together

// Each case is one file record of the root at block 20 and its whole line in -l.
struct ColumnCase {
    const char* what;
    std::string identifier;
    uint32_t size;
    uint32_t lba;
    // Written out in full, because briefLine() does not add the blank that the tool puts between
    // columns that would touch.
    std::string line;
};

// A blank is added when a number fills its column and the text before it does not already end in
// one. A 20-character name with a 9-digit size gets it; with 8 digits the column has a blank of
// its own. HUGE.BIN is filled up to column 20, so its 10-digit size needs none. The width of a
// name is measured after escaping: five ESC bytes make 20 columns.
const std::vector<ColumnCase> kColumnCases = {
    {"a 20-character name before a 9-digit size", "ABCDEFGHIJKLMNOPQRST;1", 123456789, 30,
     "ABCDEFGHIJKLMNOPQRST 123456789     30    20"},
    {"a 30-character name before a 10-digit size", "ABCDEFGHIJKLMNOPQRSTUVWXYZ.TXT;1", 4000000000u, 31,
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ.TXT 4000000000     31    20"},
    {"a 19-character name is filled to its column", "ABCDEFGHIJKLMNOPQRS;1", 123456789, 32,
     "ABCDEFGHIJKLMNOPQRS 123456789     32    20"},
    {"an 8-digit size keeps a blank of its column", "BCDEFGHIJKLMNOPQRSTU;1", 12345678, 33,
     "BCDEFGHIJKLMNOPQRSTU 12345678     33    20"},
    {"a short name before a 10-digit size", "HUGE.BIN;1", 4294967295u, 34, "HUGE.BIN            4294967295     34    20"},
    {"a 7-digit block after the size", "BLOCK.BIN;1", 536885305, 2097184, "BLOCK.BIN           536885305 2097184    20"},
    {"a 6-digit block keeps a blank of its column", "NEAR.BIN;1", 1000, 999999,
     "NEAR.BIN                 1000 999999    20"},
    {"a name of 20 columns once escaped", "\x1b\x1b\x1b\x1b\x1b;1", 123456789, 35,
     "\\033\\033\\033\\033\\033 123456789     35    20"},
    {"a long name that ends in a blank is apart already", "ABCDEFGHIJKLMNOPQRS ;1", 123456789, 36,
     "ABCDEFGHIJKLMNOPQRS 123456789     36    20"},
    {"every column full", "CDEFGHIJKLMNOPQRSTUV;1", 4294967295u, 4294967295u,
     "CDEFGHIJKLMNOPQRSTUV 4294967295 4294967295    20"},
};

class Columns : public CraftedImage {};

// A directory at block 100,000 gives a 6-digit directory block on each of its lines; the
// image is sparse, so its 200 MB cost no disk space.
TEST_F(Columns, ANumberThatFillsItsColumnIsKeptApartFromTheTextBeforeIt) {
    const uint32_t far = 100000;
    // The volume ends with block 100,000, while some of the records name blocks far beyond it, up
    // to 4294967295. A listing prints these numbers without reading the files.
    Crafted c;
    c.table = {pathRecord("", 20, 1), pathRecord("FAR", far, 1)};
    std::string root = emptyDirectory(20, 20) + subdirRecord("FAR", far);
    std::string expected = briefLine("..", kBlock, 20, 20) + briefLine("..", kBlock, 20, 20) +
                           "FAR                      2048 100000    20\n";
    for (const ColumnCase& k : kColumnCases) {
        root += fileRecord(k.identifier, k.lba, k.size);
        expected += k.line + "\n";
    }
    c.extents[20] = root;
    // Every line of this directory has the six-digit 100000 in the last column of six, so the
    // added blank is tested there too, also behind a seven-digit block.
    c.extents[far] = emptyDirectory(far, 20) + fileRecord("F.BIN;1", 1234567, 7);
    expected += "\n"
                "..                       2048 100000 100000\n"
                "..                       2048     20 100000\n"
                "F.BIN                       7 1234567 100000\n"
                "\n"
                "\n";
    expectReport(run(build<isotest::SparseImage>(c), {"-l"}), expected);
}

// ---------------------------------------------------------------- where a directory ends

class DirectoryEnd : public CraftedImage {};

std::string numberedName(int i) {
    std::ostringstream name;
    // setw() holds for the number alone, so 7 gives FILE0007.TXT. The names are all 12 characters
    // long as long as the number has at most four digits, and the record sizes below rely on that.
    name << "FILE" << std::setw(4) << std::setfill('0') << i << ".TXT";
    return name.str();
}

// 48 bytes each: the head, a 14-byte identifier and its pad byte.
std::string numberedFiles(int from, int to, std::string& expectedLines, uint32_t parent) {
    std::string records;
    for (int i = from; i <= to; ++i) {
        // The size and the block both come from the number, so a line cannot match another file's
        // record. The expected lines are appended, which lets a caller put the two ".." lines in
        // first and go on over several calls.
        records += fileRecord(numberedName(i) + ";1", 100 + uint32_t(i), uint32_t(i));
        expectedLines += briefLine(numberedName(i), uint32_t(i), 100 + uint32_t(i), parent);
    }
    return records;
}

TEST_F(DirectoryEnd, RecordsOfEveryBlockOfTheExtentAreRead) {
    std::string expected = briefLine("..", 2 * kBlock, 20, 20) + briefLine("..", 2 * kBlock, 20, 20);
    std::string first = isotest::dotRecord(20, 2 * kBlock) + isotest::dotdotRecord(20, 2 * kBlock) +
                        numberedFiles(1, 37, expected, 20);
    // 68 + 37 * 48 = 1844, which leaves 204 bytes of zeros. The reader has to take the zero length
    // byte as the end of this block and go on with the next one, not as the end of the directory.
    ASSERT_EQ(1844u, first.size()) << "the first block's records must end well before its end";
    const std::string second = numberedFiles(38, 42, expected, 20);
    // The descriptor still gives the root one block; the two blocks are stated by the directory's
    // own record.
    expectReport(run(build(rootOnly(filledToBlockEnd(first) + second)), {"-l"}), expected + "\n" + "\n");
}

TEST_F(DirectoryEnd, TheNextDirectorysBlockIsNotReadAsPartOfThisOne) {
    std::string rootLines = briefLine("..", kBlock, 20, 20) + briefLine("..", kBlock, 20, 20);
    DirRecordFields sub = fileFields("SUB", 21, kBlock);
    sub.flags = 2;
    // The 22 bytes make this record 33 + 3 + 22 = 58 bytes long. It starts at 68 + 38 * 48 = 1892
    // and ends at 1950, so the directory is nearly full without crossing into the next block.
    sub.systemUse = std::string(22, 'S');
    std::string root = emptyDirectory(20, 20) + numberedFiles(1, 38, rootLines, 20) + isotest::dirRecord(sub);
    rootLines += briefLine("SUB", kBlock, 21, 20);
    ASSERT_EQ(1950u, root.size()) << "the root's records must end past in-block offset 1,900";

    Crafted c;
    c.table = {pathRecord("", 20, 1), pathRecord("SUB", 21, 1)};
    c.extents[20] = root;
    // SUB starts in the very next block with valid records. A reader that ran on past the root's
    // 2048 bytes would list INSUB.TXT a second time, with 20 as its directory block.
    c.extents[21] = emptyDirectory(21, 20) + fileRecord("INSUB.TXT;1", 60, 7);
    expectReport(run(build(c), {"-l"}), rootLines + "\n" + briefLine("..", kBlock, 21, 21) +
                                            briefLine("..", kBlock, 20, 21) + briefLine("INSUB.TXT", 7, 60, 21) +
                                            "\n" + "\n");
}

TEST_F(DirectoryEnd, AnExtentSizeOfZeroMeansOneBlock) {
    const std::string first = isotest::dotRecord(20, 0) + isotest::dotdotRecord(20, 0) + fileRecord("INSIDE.TXT;1", 40, 5);
    Crafted c = rootOnly(filledToBlockEnd(first) + fileRecord("GHOST.TXT;1", 41, 6));
    // Blocks 20 and 21 both belong to the volume, so it is the one-block rule and not the volume's
    // end that keeps GHOST.TXT out. The size column still shows the stored 0.
    c.volumeBlocks = 22;
    expectReport(run(build(c), {"-l"}), briefLine("..", 0, 20, 20) + briefLine("..", 0, 20, 20) +
                                            briefLine("INSIDE.TXT", 5, 40, 20) + "\n" + "\n");
}

TEST_F(DirectoryEnd, AnExtentSizeBeyondTheVolumeIsBoundedByIt) {
    // 1 GiB, far more than either the volume or the input.
    const uint32_t huge = 0x40000000;
    const std::string first = isotest::dotRecord(20, huge) + isotest::dotdotRecord(20, huge) + fileRecord("FIRST.TXT;1", 40, 5);
    const std::string expected = briefLine("..", huge, 20, 20) + briefLine("..", huge, 20, 20) +
                                 briefLine("FIRST.TXT", 5, 40, 20) + briefLine("SECOND.TXT", 6, 41, 20) + "\n" + "\n";
    // Both blocks are filled up, so that whatever a case appends begins exactly at block 22, the
    // first one outside a volume of 22 blocks.
    const std::string twoBlocks = filledToBlockEnd(first) + filledToBlockEnd(fileRecord("SECOND.TXT;1", 41, 6));
    {
        SCOPED_TRACE("the input goes on past the volume's end");
        Crafted c = rootOnly(twoBlocks + fileRecord("BEYOND.TXT;1", 42, 7));
        c.volumeBlocks = 22;
        expectReport(run(build(c), {"-l"}), expected);
    }
    {
        // The directory's own record says it goes on past the input's end: it is cut.
        SCOPED_TRACE("the volume is larger than the input");
        Crafted c = rootOnly(twoBlocks);
        // The volume's bound now lies behind the input's end and cannot help, so the claimed
        // extent runs out of input. This is an error, although all the records present are well
        // formed.
        c.volumeBlocks = 1000;
        const RunResult r = run(build(c), {"-l"});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("The image ends inside the directory at block 20\n", r.err);
    }
}

// ---------------------------------------------------------------- errors that end a read

class ReadErrors : public CraftedImage {};

TEST_F(ReadErrors, InputEndsBeforeTheTerminator) {
    const std::string plain = isotest::buildImage({}).image.bytes();
    // The 40,000 zeros reach past block 16, whose type byte is then 0 and not a primary's. The
    // message is still the one about the missing terminator, so the set is read to its end before
    // its first member is judged. 17 * 2048 cuts exactly behind the primary descriptor, and 1000
    // more bytes leave the terminator incomplete.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"an empty file", ""},
        {"a file shorter than the system area", std::string(20000, 'x')},
        {"only the system area", std::string(16 * kBlock, '\0')},
        {"zeros past the system area", std::string(40000, '\0')},
        {"an image cut after its primary descriptor", plain.substr(0, 17 * kBlock)},
        {"an image cut inside its terminator", plain.substr(0, 17 * kBlock + 1000)},
    };
    for (const auto& [what, content] : cases) {
        SCOPED_TRACE(what);
        expectFailure(run(Image(content), {"-d"}), kNoTerminator);
    }
}

TEST_F(ReadErrors, FirstDescriptorIsNotPrimary) {
    LayoutOptions options;
    // Reserves block 17 with a placeholder, which the loop below replaces by the primary. The
    // terminator lies behind it.
    options.extraDescriptors = {std::string(kBlock, '\0')};
    const Image base = isotest::buildImage({}, {}, options).image;
    const std::string primary = base.block(16);
    std::string supplementary = primary;
    // Differs from the primary in the type byte alone, so nothing but the type can cause the
    // refusal.
    supplementary[0] = char(2);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a supplementary descriptor", supplementary},
        {"a boot record", isotest::rawDescriptor(0)},
        {"the terminator", isotest::rawDescriptor(255)},
    };
    for (const auto& [what, first] : cases) {
        SCOPED_TRACE(what);
        Image image = base;
        image.putBlock(16, first);
        // A complete primary follows in second place, which must not make up for the wrong first
        // one.
        image.putBlock(17, primary);
        expectFailure(run(image, {"-d"}), kNotPrimary);
    }
}

// The table of four records at block 19: root 0-9, DOCS 10-21, SRC 22-33, MAN 34-45 (its
// pad byte being the last).
TEST_F(ReadErrors, InputEndsInsideThePathTable) {
    const Image full = workedPathTableImage();
    // The cuts fall before the first record, in the root's head, in the head of DOCS, in its name,
    // right behind the head of SRC, and before the last pad byte. Even that pad byte has to be
    // present, because the descriptor's size counts it.
    for (uint32_t cut : {0u, 4u, 15u, 20u, 30u, 45u}) {
        SCOPED_TRACE("cut " + std::to_string(cut) + " bytes into the path table");
        Image image = full;
        image.truncate(uint64_t(19) * kBlock + cut);
        expectFailure(run(image, {"-p"}), kEndsInPathTable);
    }
}

TEST_F(ReadErrors, InputEndsInsideADirectoryRecord) {
    DirRecordFields sua = fileFields("SUA.TXT;1", 30, 5);
    sua.systemUse = std::string(40, 'U');
    // Records: "." 0-33, ".." 34-67, SUA.TXT;1 68-149 (identifier 101-109, system use 110-149).
    const Image full = build(rootOnly(emptyDirectory(20, 20) + isotest::dirRecord(sua)));
    // In order, the cuts fall into the head of ".", the record of "..", and the head, the
    // identifier and the system use area of SUA.TXT. An end between two records gives a different
    // message, tested further down.
    for (uint32_t cut : {10u, 40u, 78u, 105u, 130u}) {
        SCOPED_TRACE("cut " + std::to_string(cut) + " bytes into the root directory");
        Image image = full;
        image.truncate(uint64_t(20) * kBlock + cut);
        expectFailure(run(image, {"-l"}), kEndsInRecord);
    }
}

// An image that ends right after a directory's last record, inside its
// extent, is cut short for every report, as isoinfo and 7z find it; the
// same image with the rest of the block is whole.
TEST_F(ReadErrors, InputEndingRightAfterTheLastRecordIsCutShort) {
    const std::string extent = emptyDirectory(20, 20) + readmeRecord();
    Crafted c = rootOnly(extent);
    c.volumeBlocks = 21;
    Image image = build(c);
    // The whole image is run first, so that the failures below can come from nothing but the
    // missing rest of the block.
    expectReport(run(image, {"-l"}), briefLine("..", kBlock, 20, 20) + briefLine("..", kBlock, 20, 20) +
                                         briefLine("README.TXT", 1234, 25, 20) + "\n" + "\n");
    image.truncate(uint64_t(20) * kBlock + extent.size());
    using Args = std::vector<std::string>;
    // -p and -d print nothing from a directory, and the --names switches choose other names, but
    // the directories are read before any report is written, so all of them have to fail in the
    // same way.
    for (const Args& report : std::vector<Args>{{"-l"}, {"-l", "-v"}, {"-p"}, {"-d"}, {"--files"}, {"--json"},
                                                 {"--names=auto", "-l"}, {"--names=udf", "-l"}}) {
        SCOPED_TRACE(::testing::PrintToString(report));
        expectFailure(run(image, report), "The image ends inside the directory at block 20");
    }
}

// The root at block 20 is whole, but the image ends before DOCS at block 23: DOCS has not
// even its own record, so the image is broken, not an image with an empty directory.
TEST_F(ReadErrors, InputEndingBeforeALaterDirectoryIsAnError) {
    Image image = workedListingImage();
    // Keeps blocks 0 to 20, so the root is complete with its fill and still names DOCS.
    image.truncate(uint64_t(21) * kBlock);
    expectFailure(run(image, {"-l"}), "The image ends before the directory at block 23");
}

TEST_F(ReadErrors, RecordShorterThanItsHeadAndIdentifier) {
    DirRecordFields shortFile = fileFields("README.TXT;1", 25, 1234);
    // The head and identifier need 33 + 12 = 45 bytes, so 40 ends within the identifier.
    shortFile.lengthOverride = 40;
    DirRecordFields shortSelf = isotest::rootRecordFields(20, kBlock);
    // 33 is the head alone, without the one identifier byte that even a directory's own record
    // has.
    shortSelf.lengthOverride = 33;
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {emptyDirectory(20, 20) + isotest::dirRecord(shortFile), 68},
        {isotest::dirRecord(shortSelf) + isotest::dotdotRecord(20, kBlock), 0},
    };
    for (const auto& [extent, at] : cases) {
        // Offsets in the messages count from the start of the image: 20 * 2048 + 68 = 41028 for
        // the file's record.
        const uint64_t byte = uint64_t(20) * kBlock + at;
        SCOPED_TRACE("broken record at byte " + std::to_string(byte));
        expectFailure(run(build(rootOnly(extent)), {"-l"}),
                      "Broken directory record at byte " + std::to_string(byte) +
                          ": its length is shorter than its head and identifier");
    }
}

TEST_F(ReadErrors, RecordCrossingItsBlockEnd) {
    std::string ignored;
    // The directory claims two blocks, so the record below stays inside the extent and breaks only
    // the rule that a record may not cross a block's end.
    std::string extent = isotest::dotRecord(20, 2 * kBlock) + isotest::dotdotRecord(20, 2 * kBlock) +
                         numberedFiles(1, 40, ignored, 20);
    ASSERT_EQ(1988u, extent.size());
    DirRecordFields crossing = fileFields("CROSSING.TXT", 30, 5);
    // The record takes 33 + 12 + 1 + 24 = 70 bytes. Starting at 68 + 40 * 48 = 1988, it ends at
    // 2058, ten bytes past the block.
    crossing.systemUse = std::string(24, 'U');
    extent += isotest::dirRecord(crossing);
    ASSERT_GT(extent.size(), size_t(kBlock));
    expectFailure(run(build(rootOnly(extent)), {"-l"}),
                  "Broken directory record at byte " + std::to_string(20 * kBlock + 1988) +
                      ": it crosses the end of its block");
}

// Only extraction climbs the parent numbers, so these run -x into a scratch directory.
TEST_F(ReadErrors, ParentNumbersThatNeverReachTheRoot) {
    struct Case {
        const char* what;
        uint16_t parentOfA;
        uint16_t parentOfB;
    };
    // A is record 2 and B is record 3 of a table of three. With the parents 3 and 2 they lead to
    // each other; 0 and 9 name no record at all. A is at fault in each case, so the message always
    // gives its block 21.
    const std::vector<Case> cases = {
        {"a cycle through two directories", 3, 2},
        {"a directory that is its own parent", 2, 1},
        {"parent number 0", 0, 1},
        {"a parent number beyond the table", 9, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Crafted c;
        c.table = {pathRecord("", 20, 1), pathRecord("A", 21, k.parentOfA), pathRecord("B", 22, k.parentOfB)};
        c.extents[20] = emptyDirectory(20, 20) + subdirRecord("A", 21) + subdirRecord("B", 22);
        c.extents[21] = emptyDirectory(21, 20) + fileRecord("F.TXT;1", 23, 4);
        c.extents[22] = emptyDirectory(22, 20);
        Image image = build(c);
        // Gives the file in A real content, so that an extraction which went ahead would leave
        // something behind to find.
        image.putBlock(23, "data");
        TempDir out;
        expectFailure(run(image, {"-x", "-o", out.path()}),
                      "onzin\nThe path table at block 18 climbs in a cycle, or misses the root, from the directory "
                      "at block 21: -p shows the table; --names=joliet and --names=udf read trees of their own, "
                      "where the image has them");
        // The parents have to be checked before the first directory or file is created, so a
        // refused image leaves the target empty.
        EXPECT_TRUE(isotest::readTree(out.path()).empty());
    }
}

// ---------------------------------------------------------------- order and input

class ReportOrder : public CraftedImage {};

TEST_F(ReportOrder, DescriptorsPathTableListingWhateverTheSwitchOrder) {
    // The expected texts are the tool's own single reports, so this tests their order and that
    // nothing is added between them; their content is covered elsewhere.
    const Image image = workedListingImage();
    const RunResult d = run(image, {"-d"});
    const RunResult p = run(image, {"-p"});
    const RunResult l = run(image, {"-l"});
    ASSERT_EQ(0, d.status);
    ASSERT_EQ(0, p.status);
    ASSERT_EQ(0, l.status);
    expectReport(run(image, {"-p", "-d"}), d.out + p.out);
    expectReport(run(image, {"-l", "-p", "-d"}), d.out + p.out + l.out);
}

// Reading does not depend on a report being asked for: without a switch a good image gives no
// output, and one cut 20 bytes into its path table still fails.
TEST_F(ReportOrder, AnImageAloneIsReadButNothingIsPrinted) {
    expectReport(run(workedListingImage(), {}), "");
    Image broken = workedPathTableImage();
    broken.truncate(uint64_t(19) * kBlock + 20);
    expectFailure(run(broken, {}), kEndsInPathTable);
}

// xorriso puts the path table after the directories: reading it needs a backward move,
// which a file, a file on standard input and a pipe must all serve.
TEST_F(ReportOrder, FileStandardInputAndPipeGiveTheSameReports) {
    const std::vector<TreeFile> files = {{"TOP.TXT;1", "top", 0},
                                         {"DOCS/README.TXT;1", std::string(3000, 'r'), 0},
                                         {"DOCS/SUB/DEEP.TXT;1", "deep", 0},
                                         {"DOCS/EMPTY.TXT;1", "", 0}};
    for (bool tableAfter : {false, true}) {
        SCOPED_TRACE(tableAfter ? "path table after the directories" : "path table first");
        LayoutOptions options;
        options.pathTableAfterDirectories = tableAfter;
        const BuiltImage built = isotest::buildImage(files, {}, options);
        // Makes sure the builder really moved the table; otherwise both passes would test the same
        // layout.
        ASSERT_EQ(tableAfter, built.layout.pathTableLba > built.layout.dirLba.at("DOCS/SUB"));
        const std::string path = save(built.image);
        for (const std::vector<std::string>& switches :
             {std::vector<std::string>{"-d", "-p", "-l"}, std::vector<std::string>{"-l", "-v"}}) {
            // -s makes the tool read standard input. The rest of the arguments is the same, so the
            // outputs can be compared as they are.
            std::vector<std::string> fromFile{"-f", path}, fromStdin{"-s"};
            fromFile.insert(fromFile.end(), switches.begin(), switches.end());
            fromStdin.insert(fromStdin.end(), switches.begin(), switches.end());
            const RunResult f = isotest::runTool(fromFile);
            ASSERT_EQ(0, f.status) << f.err;
            EXPECT_EQ("", f.err);
            expectReport(isotest::runTool(fromStdin, StdinSource::file(path)), f.out);
            expectReport(isotest::runTool(fromStdin, StdinSource::pipe(path)), f.out);
            // Three switches mark the run with -p and the brief listing. The detailed run has
            // neither the path table heading nor brief lines to look for.
            if (switches.size() == 3) {
                EXPECT_TRUE(hasLine(f.out, "Path table starts at block " + std::to_string(built.layout.pathTableLba) +
                                               ", size " + std::to_string(built.layout.pathTableSize)));
                EXPECT_NE(std::string::npos,
                          f.out.find(briefLine("README.TXT", 3000, built.layout.fileLba.at("DOCS/README.TXT;1"),
                                               built.layout.dirLba.at("DOCS"))))
                    << f.out;
                EXPECT_NE(std::string::npos,
                          f.out.find(briefLine("DEEP.TXT", 4, built.layout.fileLba.at("DOCS/SUB/DEEP.TXT;1"),
                                               built.layout.dirLba.at("DOCS/SUB"))))
                    << f.out;
            }
        }
    }
}

}  // namespace

namespace {
// Two records of one directory: the directory is walked once, below its
// first name; the second is listed and holds nothing, as is a record of a
// directory that was not read.
TEST_F(CraftedImage, FilesListsASecondNameOfADirectoryOnce) {
    // Three directories with a file each, so that a directory walked twice or under the wrong name
    // shows up as an extra or misplaced path.
    BuiltImage built = isotest::buildImage({{"A/X.TXT;1", "x", 0}, {"B/Y.TXT;1", "y", 0}, {"C/Z.TXT;1", "z", 0}});
    std::string& bytes = built.image.bytes();
    // The block number starts at offset 2 of a directory record and is stored in both byte orders,
    // so both copies are changed together. B's record now leads to A's extent, while the path
    // table is left as it was.
    isotest::putBoth32(bytes, built.layout.recordOffset.at("B") + 2, built.layout.dirLba.at("A"));
    // The volume's last block is not one that a directory was read from, so C is listed without
    // content.
    isotest::putBoth32(bytes, built.layout.recordOffset.at("C") + 2, built.layout.volumeSpaceSize - 1);
    for (const char* names : {"--names=iso", "--names=auto"}) {
        SCOPED_TRACE(names);
        const RunResult r = run(built.image, {"--files", names});
        EXPECT_EQ(0, r.status) << r.err;
        // Z.TXT and Y.TXT must not appear: their directories are still in the path table, but no
        // record leads to them any more.
        EXPECT_EQ("/A\n/A/X.TXT\n/B\n/C\n", r.out);
    }
}
}  // namespace
