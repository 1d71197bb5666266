// Real images made at test time by xorriso and genisoimage from a generated tree, read by
// quorvel and held against isoinfo's view of the same image: every record of the listing,
// the path table, the descriptor fields, and the same reports from a file, from standard
// input and from a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using isotest::IsoinfoEntry;
using isotest::RunResult;
using isotest::StdinSource;

const uint32_t kBlock = 2048;
// 16 blocks of 2,048 bytes put the primary descriptor at byte 32768. The field offsets in the
// descriptor test are added to this.
const size_t kPrimaryAt = 16 * kBlock;

// The tree every image is made from: directories three levels deep, a directory of 300
// files of many name lengths that spans several blocks, zero-length files, hard links, a
// one-letter directory name, and names of odd and even length.
void makeTree(const std::string& root) {
    namespace fs = std::filesystem;
    isotest::writeFile(root + "/top.txt", "top level file\n");
    isotest::writeFile(root + "/even.txt", "even\n");
    isotest::writeFile(root + "/x", "1");
    isotest::writeFile(root + "/yy", "22");
    isotest::writeFile(root + "/zzz.c", "int z;\n");
    isotest::writeFile(root + "/wwww.cc", "int w;\n");
    isotest::writeFile(root + "/empty.dat", "");
    isotest::writeFile(root + "/a/level1.txt", "one\n");
    isotest::writeFile(root + "/a/big.bin", std::string(10000, 'b'));
    isotest::writeFile(root + "/a/b/level2.c", "two\n");
    isotest::writeFile(root + "/a/b/c/level3.txt", "three\n");
    isotest::writeFile(root + "/a/b/c/empty3", "");
    isotest::writeFile(root + "/q/inside.txt", "in q\n");
    // Rock Ridge keeps each whole name in its record, so records of 100 to 250 bytes
    // leave blocks ending anywhere, before in-block offset 1,900 too.
    for (int i = 1; i <= 300; ++i)
        isotest::writeFile(root + "/many/f" + std::to_string(i) + "_" + std::string(size_t(i * 7 % 120), 'n') + ".txt",
                           std::string(size_t(i % 61), char('a' + i % 26)));
    // The links come last because they need top.txt and the directories a and a/b/c to exist
    // already. They give one file's data several directory records.
    fs::create_hard_link(root + "/top.txt", root + "/a/hardlink.txt");
    fs::create_hard_link(root + "/top.txt", root + "/a/b/c/hard3.txt");
}

// One way of making the image. The name becomes the end of the test's name, so it must be unique
// and hold only characters that GoogleTest accepts there.
struct Maker {
    const char* name;
    const char* tool;
    std::vector<std::string> args;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Maker. Without it, a parameter would be printed as raw bytes.
void PrintTo(const Maker& m, std::ostream* os) { *os << m.name; }

// Strips spaces only, and only at the end; a text of nothing but spaces becomes empty.
std::string rightTrimmed(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

uint32_t le32At(const std::string& image, size_t at) {
    // The step through uint8_t matters where char is signed: a byte of 0x80 would otherwise widen
    // to 0xffffff80 and spoil the upper bytes. An offset past the end of the image throws from
    // at() instead of reading beyond it.
    const auto byte = [&](size_t i) { return uint32_t(uint8_t(image.at(at + i))); };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

uint32_t be32At(const std::string& image, size_t at) {
    const auto byte = [&](size_t i) { return uint32_t(uint8_t(image.at(at + i))); };
    // The same four bytes in the opposite order: 00 00 00 13 in hex reads as 19 here, while le32At
    // needs 13 00 00 00 for that value.
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// How quorvel shows an identifier that isoinfo prints: any one-character identifier, and
// so the "." and ".." records, as "..", and a one-character version cut off.
std::string shownName(const std::string& isoinfoName) {
    if (isoinfoName == "." || isoinfoName == ".." || isoinfoName.size() == 1)
        return "..";
    // Only a version of one character is cut: "TOP.TXT;1" becomes "TOP.TXT", but "TOP.TXT;12"
    // stays whole because its second last character is not the semicolon.
    if (isoinfoName.size() >= 2 && isoinfoName[isoinfoName.size() - 2] == ';')
        return isoinfoName.substr(0, isoinfoName.size() - 2);
    return isoinfoName;
}

// Both listings are reduced to this one text form, so records can be compared as plain strings.
// The directory already ends in a slash, giving for example "/A/LEVEL1.TXT size 4 block 30".
std::string recordKey(const std::string& dir, const std::string& name, uint64_t size, uint32_t lba) {
    return dir + name + " size " + std::to_string(size) + " block " + std::to_string(lba);
}

// One brief listing line: the name, then size (9 columns), block (7) and the directory's
// block (6).
struct BriefLine {
    std::string name;
    uint64_t size = 0;
    uint32_t lba = 0;
    uint32_t parent = 0;
};

// Returns false for a line too short to hold a name before the 22 columns of numbers, which covers
// empty lines. A longer line whose columns hold no number makes stoull or stoul throw.
bool parseBrief(const std::string& line, BriefLine& out) {
    const size_t numbers = 9 + 7 + 6;
    if (line.size() <= numbers)
        return false;
    // The columns are counted from the right end, so the result does not depend on how wide the
    // name is. A line ending in "       21     27    23" gives size 21, block 27 and parent 23;
    // the leading spaces are skipped by the conversions.
    const size_t at = line.size() - numbers;
    out.name = rightTrimmed(line.substr(0, at));
    out.size = std::stoull(line.substr(at, 9));
    out.lba = uint32_t(std::stoul(line.substr(at + 9, 7)));
    out.parent = uint32_t(std::stoul(line.substr(at + 16)));
    return true;
}

// "Label:   value" lines of the first report of `quorvel -d` (the primary descriptor), by
// label without its padding.
std::map<std::string, std::string> primaryReport(const std::string& out) {
    std::map<std::string, std::string> fields;
    for (const std::string& line : isotest::splitLines(out)) {
        // An empty line ends the first report. Reading on would let a later descriptor with the
        // same labels overwrite the primary's values.
        if (line.empty())
            break;
        // Labels are padded to 21 columns, so the value starts at column 21 whatever the label's
        // length. The heading in square brackets is passed over. Padding after a value is kept,
        // which is why callers trim identifiers.
        if (line.size() >= 21 && line[0] != '[')
            fields[rightTrimmed(line.substr(0, 21))] = line.substr(21);
    }
    return fields;
}

// "key: value" lines of `isoinfo -d -debug`.
std::map<std::string, std::string> isoinfoDescriptor(const std::string& out) {
    std::map<std::string, std::string> fields;
    for (const std::string& line : isotest::splitLines(out)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // The line is split at its first colon, so a value may contain colons itself. Spaces
        // before the value are dropped and those after it stay.
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ')
            ++value;
        fields[line.substr(0, colon)] = line.substr(value);
    }
    return fields;
}

class RealImage : public ::testing::TestWithParam<Maker> {
protected:
    // Each maker's image, with the tree it was made from, is made once for all cases.
    void SetUp() override {
        const Maker& m = GetParam();
        REQUIRE_TOOL(m.tool);
        REQUIRE_TOOL("isoinfo");
        const isotest::SharedDir shared =
            isotest::sharedMakerImage(m.tool, m.args, makeTree);
        // An assertion that fails here ends SetUp, and GoogleTest then does not run the test body,
        // so no case works with an empty iso_.
        ASSERT_EQ("", shared.failure);
        iso_ = shared.path + "/image.iso";
    }

    // Takes the switches by value because it puts "-f" and the image path in front of them; the
    // caller's list stays unchanged.
    RunResult quorvel(std::vector<std::string> switches) {
        switches.insert(switches.begin(), {"-f", iso_});
        return isotest::runTool(switches);
    }

    std::string iso_;
};

TEST_P(RealImage, ListingAgreesWithIsoinfoRecordForRecord) {
    const std::vector<IsoinfoEntry> entries = isotest::isoinfoListing(iso_);
    // quorvel's brief lines name a directory only by its block. The "." record of each directory
    // points at the directory itself, so these records give the way back from block to path.
    std::map<uint32_t, std::string> dirAtBlock;
    for (const IsoinfoEntry& e : entries)
        if (e.name == ".")
            dirAtBlock[e.lba] = e.dirPath;
    // A multiset, because keys can repeat: in the root, "." and ".." have the same block and size
    // and are both shown as "..". A set would hide the loss of one of them.
    std::multiset<std::string> expected;
    for (const IsoinfoEntry& e : entries)
        expected.insert(recordKey(e.dirPath, shownName(e.name), e.size, e.lba));
    // The path is in capitals because isoinfo's listing gives the ISO 9660 names here, not those
    // of the source tree.
    const auto many = std::find_if(entries.begin(), entries.end(),
                                   [](const IsoinfoEntry& e) { return e.dirPath == "/MANY/" && e.name == "."; });
    ASSERT_NE(entries.end(), many);
    ASSERT_GT(many->size, uint64_t(2) * kBlock) << "the directory of 300 files must span several blocks";

    const RunResult r = quorvel({"-l"});
    ASSERT_EQ(0, r.status) << r.err;
    std::multiset<std::string> listed;
    for (const std::string& line : isotest::splitLines(r.out)) {
        BriefLine b;
        if (!parseBrief(line, b))
            continue;
        // An unknown parent block gets a made-up path that matches no expected key, so the record
        // is reported among the extra ones together with the block number.
        const auto dir = dirAtBlock.find(b.parent);
        const std::string dirPath = dir == dirAtBlock.end() ? "(no directory at " + std::to_string(b.parent) + ")/"
                                                            : dir->second;
        listed.insert(recordKey(dirPath, b.name, b.size, b.lba));
    }
    std::vector<std::string> missing, extra;
    // set_difference needs sorted ranges, which the multisets provide, and it respects repeats: a
    // key expected twice and listed once is reported missing once.
    std::set_difference(expected.begin(), expected.end(), listed.begin(), listed.end(), std::back_inserter(missing));
    std::set_difference(listed.begin(), listed.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    // Prints at most 20 keys, so a listing that is wrong throughout still gives a readable
    // failure.
    const auto show = [](const std::vector<std::string>& keys) {
        std::string text;
        for (size_t i = 0; i < keys.size() && i < 20; ++i)
            text += "\n  " + keys[i];
        return text + (keys.size() > 20 ? "\n  ..." : "");
    };
    EXPECT_TRUE(missing.empty()) << missing.size() << " records isoinfo lists are missing:" << show(missing);
    EXPECT_TRUE(extra.empty()) << extra.size() << " records isoinfo does not list:" << show(extra);
    EXPECT_EQ(expected.size(), listed.size());
}

// isoinfo prints the path table in the same form, in table order; quorvel's is sorted by block.
TEST_P(RealImage, PathTableAgreesWithIsoinfo) {
    const RunResult r = quorvel({"-p"});
    ASSERT_EQ(0, r.status) << r.err;
    const RunResult info = isotest::runCommand({"isoinfo", "-p", "-i", iso_});
    ASSERT_EQ(0, info.status) << info.err;
    std::vector<std::string> ours = isotest::splitLines(r.out), theirs = isotest::splitLines(info.out);
    // Empty lines in isoinfo's output carry no entry and are dropped, while quorvel's single
    // closing one is checked below and then removed.
    theirs.erase(std::remove(theirs.begin(), theirs.end(), std::string()), theirs.end());
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(theirs.empty());
    ASSERT_EQ("", ours.back()) << "the report is followed by one empty line";
    ours.pop_back();
    // The first line is a heading. It is compared on its own here and kept out of both sorts
    // below.
    EXPECT_EQ(theirs.front(), ours.front());
    std::vector<uint32_t> blocks;
    for (size_t i = 1; i < ours.size(); ++i) {
        // The block number is read as hexadecimal from column 11 on. A line shorter than that
        // makes substr throw, which fails the test.
        std::istringstream fields(ours[i].substr(11));
        uint32_t lba = 0;
        fields >> std::hex >> lba;
        blocks.push_back(lba);
    }
    // The order has to be checked before the lines are sorted as text, since that sort destroys
    // it.
    EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end())) << r.out;
    // The two reports order their entries differently, so both are sorted before they are
    // compared. Starting at begin() + 1 relies on the checks above that neither list is empty.
    std::sort(ours.begin() + 1, ours.end());
    std::sort(theirs.begin() + 1, theirs.end());
    EXPECT_EQ(theirs, ours);
}

TEST_P(RealImage, SameReportsFromFileStandardInputAndPipe) {
    for (const std::vector<std::string>& switches :
         {std::vector<std::string>{"-d", "-p", "-l"}, std::vector<std::string>{"-l", "-v"}}) {
        SCOPED_TRACE(switches.size() == 3 ? "-d -p -l" : "-l -v");
        const RunResult fromFile = quorvel(switches);
        ASSERT_EQ(0, fromFile.status) << fromFile.err;
        // Without this, three empty reports would agree and the comparison would prove nothing.
        ASSERT_NE("", fromFile.out);
        std::vector<std::string> fromStdin = switches;
        fromStdin.insert(fromStdin.begin(), "-s");
        // Both runs use -s, but a redirected file can be seeked and a pipe cannot, so the input
        // has to reach the same report by two ways of reading.
        for (const StdinSource& in : {StdinSource::file(iso_), StdinSource::pipe(iso_)}) {
            SCOPED_TRACE(in.kind == StdinSource::File ? "-s < IMAGE" : "cat IMAGE | quorvel -s");
            const RunResult r = isotest::runTool(fromStdin, in);
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ("", r.err);
            // Comparing inside EXPECT_TRUE makes a mismatch print just this message and not two
            // complete listings.
            EXPECT_TRUE(r.out == fromFile.out) << "stdout differs from the -f run";
        }
    }
}

TEST_P(RealImage, DescriptorReportAgreesWithIsoinfoAndTheImageBytes) {
    const RunResult r = quorvel({"-d"});
    ASSERT_EQ(0, r.status) << r.err;
    const RunResult info = isotest::runCommand({"isoinfo", "-d", "-debug", "-i", iso_});
    ASSERT_EQ(0, info.status) << info.err;
    std::map<std::string, std::string> ours = primaryReport(r.out);
    std::map<std::string, std::string> theirs = isoinfoDescriptor(info.out);
    const std::string image = isotest::readFile(iso_);

    // These four are checked against the image itself, so they hold even where isoinfo prints no
    // such line. The M path table's block is stored big-endian, hence be32At; the root's block
    // lies 2 bytes into the root record at offset 156.
    EXPECT_EQ(std::to_string(le32At(image, kPrimaryAt + 132)), ours["Path Table Size:"]);
    EXPECT_EQ(std::to_string(le32At(image, kPrimaryAt + 140)), ours["L-Path:"]);
    EXPECT_EQ(std::to_string(be32At(image, kPrimaryAt + 148)), ours["M-Path:"]);
    EXPECT_EQ(std::to_string(le32At(image, kPrimaryAt + 158)), ours["LBA:"]);

    const std::vector<std::pair<std::string, std::string>> numbers = {
        {"Volume Space Size:", "Volume size is"},
        {"Volume Set Size:", "Volume set size is"},
        {"BlockSize:", "Logical block size is"},
        {"Path Table Size:", "Path table size is"},
        {"L-Path:", "L Path table start"},
        {"M-Path:", "M Path table start"},
        {"File Struct Version:", "File structure version"},
    };
    for (const auto& [label, key] : numbers) {
        // Only fields that isoinfo printed are compared. The count comes first because operator[]
        // would insert an empty value for a missing key and the comparison would then fail.
        if (theirs.count(key) != 0) {
            EXPECT_EQ(theirs[key], ours[label]) << label;
        }
    }
    if (theirs.count("Root directory extent") != 0) {
        // The value has the form of a block, a word and a size; the word between the numbers is
        // read only to step over it.
        std::istringstream extent(theirs["Root directory extent"]);
        std::string lba, sizeWord, size;
        extent >> lba >> sizeWord >> size;
        EXPECT_EQ(lba, ours["LBA:"]);
        EXPECT_EQ(size, ours["Data length:"]);
    }
    const std::vector<IsoinfoEntry> entries = isotest::isoinfoListing(iso_);
    ASSERT_FALSE(entries.empty());
    // The first entry isoinfo lists is the root's "." record, so its block must be the one the
    // descriptor gives for the root.
    EXPECT_EQ(std::to_string(entries.front().lba), ours["LBA:"]) << "the root's own record, as isoinfo -l lists it";

    EXPECT_EQ(theirs["Volume id"], rightTrimmed(ours["Volume Identifier:"]));
    EXPECT_EQ(rightTrimmed(theirs["System id"]), rightTrimmed(ours["System Identifier:"]));
    const std::vector<std::pair<std::string, std::string>> identifiers = {
        {"Volume Set Ident:", "Volume set id"},
        {"Publisher Ident:", "Publisher id"},
        {"Data Prep. Ident:", "Data preparer id"},
        {"Application Ident:", "Application id"},
    };
    // Only the first 68 characters of isoinfo's value are compared. Trimming follows the cut, as
    // the cut itself can leave a space at the end.
    for (const auto& [label, key] : identifiers)
        EXPECT_EQ(rightTrimmed(theirs[key].substr(0, 68)), rightTrimmed(ours[label])) << label;

    // The check works both ways: an image with Joliet must show a supplementary descriptor, and
    // one without must not.
    const bool joliet = info.out.find("NO Joliet present") == std::string::npos;
    EXPECT_EQ(joliet, r.out.find("Type:                Supplementary Volume Descriptor\n") != std::string::npos)
        << r.out;
}

// The four tests run once for each of the five makers, 20 cases in all, with names such as
// Makers/RealImage.PathTableAgreesWithIsoinfo/Genisoimage.
INSTANTIATE_TEST_SUITE_P(Makers, RealImage,
                         ::testing::Values(Maker{"XorrisoRockRidge", "xorriso", {}},
                                           Maker{"XorrisoRockRidgeJoliet", "xorriso", {"-J"}},
                                           Maker{"Genisoimage", "genisoimage", {}},
                                           Maker{"GenisoimageRockRidge", "genisoimage", {"-R"}},
                                           Maker{"GenisoimageRockRidgeJoliet", "genisoimage", {"-R", "-J"}}),
                         [](const ::testing::TestParamInfo<Maker>& info) { return std::string(info.param.name); });

}  // namespace
