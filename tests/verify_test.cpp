// --verify: checksum lists taken apart line by line, xorriso's MD5 tags read
// field by field, and whole runs on images that xorriso and genisoimage make
// at test time, clean and with one byte of a file changed, a listed file
// missing, a list's lines broken, a tag changed, the image cut short; from a
// file and from a pipe, on one thread and on several, with the same lines
// and status; and --progress on a pipe and on a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "verify/checksumlist.h"
#include "support/digest.h"
#include "isobuilder.h"
#include "verify/md5tags.h"
#include "testsupport.h"

namespace {

using isotest::RunResult;
using isotest::StdinSource;
using isotest::TempDir;
using isotest::kBlockSize;
using Args = std::vector<std::string>;

// ---------------------------------------------------------------- lists

struct ListCase {
    // Each label also becomes the test's name, through testNameOf in the instantiation below, so
    // two rows must not end up with the same one.
    const char* label;
    const char* text;
    // Lines are counted from 1 over the whole text, with comments and empty lines counted too. A
    // row that expects nothing usable gives an empty text here, and likewise in `problems`.
    const char* entries;   // "line:path" joined by ' ', in order
    const char* problems;  // "line" joined by ' '
};

// Flattens the list into one text, so that a single comparison checks the number of entries, their
// order, their lines and their paths. An empty list gives an empty text.
std::string entriesOf(const ChecksumList& list) {
    std::string all;
    for (size_t i = 0; i < list.size(); ++i)
        all += (all.empty() ? "" : " ") + std::to_string(list[i].line) + ":" + list.pathOf(list[i]);
    return all;
}

std::string problemsOf(const ChecksumList& list) {
    std::string all;
    for (const ChecksumList::Problem& p : list.problems())
        all += (all.empty() ? "" : " ") + std::to_string(p.line);
    return all;
}

// Lower and upper case digits are mixed, so each row that is accepted also shows that both are
// taken as hexadecimal.
const std::string H = "0123456789abcdef0123456789ABCDEF";  // 32 digits: MD5

class ListLines : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListLines, GiveCleanRelativePathsOrNameTheLine) {
    ChecksumList list(DigestKind::MD5);
    std::string text = GetParam().text;
    // The search starts over from the beginning after each replacement. It ends because H holds
    // neither an H nor an S, so putting it in can never form a new HASH. In the "wrong length" row
    // HASH0000 becomes 36 digits, four too many for MD5.
    for (size_t at; (at = text.find("HASH")) != std::string::npos;)
        text.replace(at, 4, H);
    list.parse(text.data(), text.size());
    EXPECT_EQ(GetParam().entries, entriesOf(list));
    EXPECT_EQ(GetParam().problems, problemsOf(list));
}

INSTANTIATE_TEST_SUITE_P(
    Md5, ListLines,
    ::testing::Values(
        ListCase{"two blanks", "HASH  a.txt\n", "1:a.txt", ""},
        ListCase{"binary mark", "HASH *dir/b.bin\n", "1:dir/b.bin", ""},
        ListCase{"one blank", "HASH c\n", "1:c", ""},
        ListCase{"dot slash and doubled slashes", "HASH  ./x//./y\n", "1:x/y", ""},
        ListCase{"bsd form", "MD5 (odd ) = name) = HASH\n", "1:odd ) = name", ""},
        ListCase{"crlf, comments, empty lines", "# made by hand\r\n\r\nHASH  a\r\n\nHASH  b", "3:a 5:b", ""},
        ListCase{"escaped path", "\\HASH  new\\nline\\\\x\n", "1:new\nline\\x", ""},
        ListCase{"leading slash", "HASH  /etc/passwd\n", "", "1"},
        ListCase{"climbs out", "HASH  a/../../b\nHASH  ..\n", "", "1 2"},
        ListCase{"no path", "HASH  \nHASH  ./\n", "", "1 2"},
        ListCase{"not hexadecimal", "0123456789abcdef0123456789abcdeg  a\n", "", "1"},
        ListCase{"wrong length", "0123456789abcdef  a\nHASH0000  b\n", "", "1 2"},
        ListCase{"another kind's bsd line", "SHA1 (a) = HASH\n", "", "1"},
        ListCase{"no separator", "HASH\nnonsense line\n", "", "1 2"},
        ListCase{"good among bad", "garbage\nHASH  ok\n", "2:ok", "1"}),
    [](const ::testing::TestParamInfo<ListCase>& i) { return isotest::testNameOf(i.param.label); });

TEST(ListLines, ZeroByteInTheMiddleOfALineIsCaughtWhereverItIs) {
    std::string text = H + "  a" + std::string(1, '\0') + "\n" + H + "  b\n";
    ChecksumList list(DigestKind::MD5);
    list.parse(text.data(), text.size());
    EXPECT_EQ("2:b", entriesOf(list));
    EXPECT_EQ("1", problemsOf(list));
}

TEST(ListNames, AreKnownByNameWhateverTheirCase) {
    struct Case {
        const char* name;
        bool list;
        DigestKind kind;
    } cases[] = {{"md5sum.txt", true, DigestKind::MD5},       {"MD5SUMS", true, DigestKind::MD5},
                 {"SHA1SUMS", true, DigestKind::SHA1},        {"SHA256SUMS", true, DigestKind::SHA256},
                 {"sha256sum.txt", true, DigestKind::SHA256}, {"SHA512SUMS", true, DigestKind::SHA512},
                 {"sha384sums.txt", true, DigestKind::SHA384}, {"md5", false, DigestKind::MD5},
                 {"md5sum.txt.asc", false, DigestKind::MD5},  {"README", false, DigestKind::MD5},
                 {"SHA256SUMS.gpg", false, DigestKind::MD5}};
    for (const Case& c : cases) {
        DigestKind kind = DigestKind::MD5;
        EXPECT_EQ(c.list, ChecksumList::isListName(c.name, std::string(c.name).size(), kind)) << c.name;
        // The kind is compared just for names that are lists. In the other rows the third column
        // is a filler, as in SHA256SUMS.gpg with MD5.
        if (c.list) {
            EXPECT_EQ(int(c.kind), int(kind)) << c.name;
        }
    }
}

// ---------------------------------------------------------------- tags

std::string md5Hex(const std::string& bytes) {
    // The array of 16 bytes is the size of an MD5 result, so another kind of digest would need a
    // larger one.
    Digest d(DigestKind::MD5);
    d.update(bytes.data(), bytes.size());
    uint8_t out[16];
    d.result(out);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The high half of each byte comes first, so 0x3f gives "3f", and the digits are lower case as
    // md5sum writes them.
    for (uint8_t b : out)
        hex += std::string(1, digits[b >> 4]) + digits[b & 15];
    return hex;
}

// A tag's block as xorriso writes it: the text, its self= and a line end.
std::string tagBlock(const std::string& text) {
    // The self= digest covers the text alone, without the blank before self=. Tests that alter a
    // field before calling this therefore get a tag whose own checksum still holds; those that
    // alter the finished block get one whose checksum does not.
    std::string block = text + " self=" + md5Hex(text) + "\n";
    // Zeros fill the rest of the block. The text has to be shorter than a block, since resize()
    // would otherwise cut it.
    block.resize(kBlockSize, '\0');
    return block;
}

struct TagCase {
    const char* label;
    std::string block;
    TagRead expected;
};

TEST(ChecksumTags, AreReadFieldByFieldAndTheirOwnChecksumChecked) {
    // The value is made up: reading a tag takes its fields from one block and cannot compare md5=
    // with the blocks it covers. That is what SessionChecksums does, in the tests further down.
    const std::string md5 = " md5=" + std::string(32, 'a');
    // The fields agree with each other and with the block number 56 passed below: the range starts
    // at 32 and holds 24 blocks, so it ends right before the tag.
    const std::string good = "libisofs_tree_checksum_tag_v1 pos=56 range_start=32 range_size=24 next=208" + md5;
    std::string selfWrong = tagBlock(good);
    // Turning over the lowest bit changes the first digit of the checksum whatever it is: '0'
    // becomes '1', and 'f' becomes 'g', which is no digit at all. Both ways the tag no longer
    // matches its text.
    selfWrong[selfWrong.find("self=") + 5] ^= 1;
    std::string noLineEnd = tagBlock(good);
    // The first line end is the only one in the block, as zeros follow it, so without it the text
    // of the tag has no end.
    noLineEnd[noLineEnd.find('\n')] = ' ';
    // NONE and BROKEN are kept apart. A tag with a valid self= that names block 57 but is read at
    // block 56 is a copy lying in other data, and is no tag here rather than a bad one. The four
    // last rows have a valid self= too, so it is the missing or malformed field that makes them
    // BROKEN. A session's tag needs no next=, while a tree's tag without it is broken.
    const TagCase cases[] = {
        {"good", tagBlock(good), TagRead::TAG},
        {"session, no next", tagBlock("libisofs_checksum_tag_v1 pos=56 range_start=32 range_size=24" + md5),
         TagRead::TAG},
        {"a copy naming another block", tagBlock("libisofs_tree_checksum_tag_v1 pos=57 range_start=32 range_size=25 next=208" + md5),
         TagRead::NONE},
        {"no tag", std::string(kBlockSize, 'x'), TagRead::NONE},
        {"self wrong", selfWrong, TagRead::BROKEN},
        {"no line end", noLineEnd, TagRead::BROKEN},
        {"next missing", tagBlock("libisofs_tree_checksum_tag_v1 pos=56 range_start=32 range_size=24" + md5),
         TagRead::BROKEN},
        {"number too large", tagBlock("libisofs_tree_checksum_tag_v1 pos=56 range_start=99999999999 range_size=24 next=208" + md5),
         TagRead::BROKEN},
        {"short md5", tagBlock("libisofs_tree_checksum_tag_v1 pos=56 range_start=32 range_size=24 next=208 md5=abc"),
         TagRead::BROKEN},
        {"pos not a number", tagBlock("libisofs_sb_checksum_tag_v1 pos=x range_start=32 range_size=24 next=208" + md5),
         TagRead::BROKEN},
    };
    for (const TagCase& c : cases) {
        ChecksumTag tag;
        // Starts as null so that a broken tag returned without a reason is noticed below.
        const char* reason = nullptr;
        EXPECT_EQ(int(c.expected), int(readChecksumTag(reinterpret_cast<const uint8_t*>(c.block.data()), 56, tag,
                                                       reason)))
            << c.label;
        if (c.expected == TagRead::BROKEN) {
            EXPECT_NE(nullptr, reason) << c.label;
        }
    }
}

// A crafted session: blocks 16 and 17 a descriptor and the terminator, the
// superblock's tag at 18 naming a tree tag at `treeAt`, whose md5 is of
// blocks 0 to 18, then the session's tag.
std::string craftedSession(uint32_t treeAt, bool treeRangeWrong) {
    // Blocks 0 to treeAt + 1 exist, the last being the session's tag. With treeAt 40 that makes 42
    // blocks, with tags at 18, 40 and 41.
    std::string image(size_t(treeAt + 2) * kBlockSize, '\0');
    // A pattern that is not all zeros in the 16 blocks before the descriptors, so the digests
    // cover data that differs from block filler.
    for (size_t i = 0; i < 16 * kBlockSize; ++i)
        image[i] = char(i * 7);
    // The literal is split after \x01 because a hexadecimal escape takes in every hexadecimal
    // digit that follows: written as one, the C and D of CD001 would become part of the number.
    image.replace(16 * kBlockSize, 6, "\x01" "CD001");
    image.replace(17 * kBlockSize, 6, "\xff" "CD001");
    // Hashes the image as it stands at the moment of the call, since the image is captured by
    // reference. The three tags must therefore be put in from the front to the back: the tree's
    // digest covers the superblock's tag at 18, and the session's digest covers the tree's tag.
    auto md5Of = [&](uint32_t blocks) { return md5Hex(image.substr(0, size_t(blocks) * kBlockSize)); };
    image.replace(18 * kBlockSize, kBlockSize,
                  tagBlock("libisofs_sb_checksum_tag_v1 pos=18 range_start=0 range_size=18 next=" +
                           std::to_string(treeAt) + " md5=" + md5Of(18)));
    // With treeRangeWrong and the tag at 40 the range is given as 39 blocks while the md5= is
    // still that of 40, and self= is computed over the changed text. The tag reads well and fails
    // just for its range, which stops one block short of it.
    image.replace(size_t(treeAt) * kBlockSize, kBlockSize,
                  tagBlock("libisofs_tree_checksum_tag_v1 pos=" + std::to_string(treeAt) +
                           " range_start=0 range_size=" + std::to_string(treeAt - (treeRangeWrong ? 1 : 0)) +
                           " next=" + std::to_string(treeAt + 1) + " md5=" + md5Of(treeAt)));
    // Made after the tree's tag is in place, whether that one is right or wrong, so the session's
    // own digest holds in both cases.
    image.replace(size_t(treeAt + 1) * kBlockSize, kBlockSize,
                  tagBlock("libisofs_checksum_tag_v1 pos=" + std::to_string(treeAt + 1) +
                           " range_start=0 range_size=" + std::to_string(treeAt + 1) + " md5=" + md5Of(treeAt + 1)));
    return image;
}

// Each result ends with a blank, the last one too, which is why the expected texts end with one.
// Without results the text is empty.
std::string resultsOf(const SessionChecksums& tags) {
    std::string all;
    for (const SessionChecksums::Result& r : tags.results())
        all += std::string(tagKindName(r.kind)) + "@" + std::to_string(r.block) + (r.ok ? ":ok " : ":failed ");
    return all;
}

TEST(SessionChecksums, FollowTheTagsInAnyPiecesAndStopAfterTheLast) {
    const std::string image = craftedSession(40, false);
    // Of the 42 blocks, pieces of 1 give 42 calls and pieces of 7 give six, the last of which
    // holds both the tree's tag and the session's. The piece of 64 is cut by the min() below to
    // one call with everything. The results must not depend on where the pieces are cut.
    for (size_t piece : {size_t(1), size_t(7), size_t(64)}) {
        SessionChecksums tags;
        for (size_t b = 0; b < image.size() / kBlockSize && !tags.complete(); b += piece) {
            size_t count = std::min(piece, image.size() / kBlockSize - b);
            tags.feed(reinterpret_cast<const uint8_t*>(image.data()) + b * kBlockSize, count);
        }
        // The session's tag is in the last block, so the state becomes complete with the last
        // piece fed and not through finish().
        EXPECT_TRUE(tags.complete());
        tags.finish();
        EXPECT_EQ("superblock@18:ok tree@40:ok session@41:ok ", resultsOf(tags)) << piece;
    }
}

TEST(SessionChecksums, NameWhatIsWrongAndWhatIsMissing) {
    // In the first case the tree's tag fails but its next= is still followed, so the session's tag
    // is found and holds. In the cut case 30 blocks are fed: the superblock's tag has named block
    // 40, which never comes and so fails, while the session's tag is not listed because only the
    // tree's tag would have said where it is.
    struct Case {
        const char* label;
        std::string image;
        size_t cutBlocks;  // blocks fed, 0 for all
        const char* expected;
    } cases[] = {
        {"a range that does not end at the tag", craftedSession(40, true), 0,
         "superblock@18:ok tree@40:failed session@41:ok "},
        {"a block changed", craftedSession(40, false), 0, "superblock@18:ok tree@40:failed session@41:failed "},
        {"cut before the tree's tag", craftedSession(40, false), 30, "superblock@18:ok tree@40:failed "},
        {"no tags at all", std::string(40 * kBlockSize, '\0'), 0, ""},
    };
    // Block 30 lies in the ranges of the tree (0 to 39) and of the session (0 to 40) but not in
    // that of the superblock (0 to 17), so two of the three tags fail.
    cases[1].image[30 * kBlockSize] ^= 1;
    // A terminator as the first descriptor, with zeros after it: the descriptors end properly and
    // no tag follows, which gives no results rather than a failure.
    cases[3].image.replace(16 * kBlockSize, 6, "\xff" "CD001");
    for (const Case& c : cases) {
        SessionChecksums tags;
        size_t blocks = c.cutBlocks > 0 ? c.cutBlocks : c.image.size() / kBlockSize;
        tags.feed(reinterpret_cast<const uint8_t*>(c.image.data()), blocks);
        // Feeding cannot tell that no more blocks will come. This call does, and so a tag that was
        // named but not reached gets its result.
        tags.finish();
        EXPECT_EQ(c.expected, resultsOf(tags)) << c.label;
    }
}

// ---------------------------------------------------------------- whole runs

using isotest::deterministicBytes;

// The text must not hold a single quote itself, as that would end the quoting.
std::string shellQuote(const std::string& s) { return "'" + s + "'"; }

// The tree every real image holds: a list at the root in md5sum's own form,
// one in a directory naming files relative to it, written by the tools.
void makeTree(const std::string& root) {
    // These six bytes are what the checksum b1946ac9... in the test of broken list lines belongs
    // to.
    isotest::writeFile(root + "/a.txt", "hello\n");
    // At 2048 bytes a block this takes 147 blocks, enough for the tests below to change a byte
    // inside it or to cut the image in the middle of it.
    isotest::writeFile(root + "/sub/big.bin", deterministicBytes(300000, 1));
    isotest::writeFile(root + "/sub/empty", "");
    isotest::writeFile(root + "/docs/readme.txt", deterministicBytes(5000, 2));
    RunResult md5 = isotest::runCommand(
        {"/bin/sh", "-c", "cd " + shellQuote(root) + " && md5sum ./a.txt sub/big.bin sub/empty docs/readme.txt > md5sum.txt"});
    RunResult sha = isotest::runCommand(
        {"/bin/sh", "-c", "cd " + shellQuote(root + "/sub") + " && sha256sum -b big.bin empty > SHA256SUMS"});
    if (md5.status != 0 || sha.status != 0)
        throw std::runtime_error("md5sum or sha256sum failed: " + md5.err + sha.err);
}

// Four lines from md5sum.txt, then two from SHA256SUMS, each list in its own order; big.bin and
// empty appear twice because both lists name them. That is six checksums. The image also holds six
// files, but those are the four listed ones and the two lists.
const char* const CLEAN_LINES =
    "/a.txt: OK\n"
    "/sub/big.bin: OK\n"
    "/sub/empty: OK\n"
    "/docs/readme.txt: OK\n"
    "/sub/big.bin: OK\n"
    "/sub/empty: OK\n";

// Runs --verify from the file with one and with four threads and from a
// pipe; all three must give the same lines and status, which are returned.
RunResult verifyEveryWay(const std::string& iso, const Args& extra = {"--names=rockridge"}) {
    Args file = {"-f", iso, "--verify", "--jobs=1"};
    file.insert(file.end(), extra.begin(), extra.end());
    RunResult one = isotest::runTool(file);
    // Relies on --jobs being the fourth argument; the extra ones go behind it and do not move it.
    file[3] = "--jobs=4";
    RunResult four = isotest::runTool(file);
    Args pipe = {"-s", "--verify"};
    pipe.insert(pipe.end(), extra.begin(), extra.end());
    RunResult piped = isotest::runTool(pipe, StdinSource::pipe(iso));
    // These are EXPECTs so that every difference between the three runs is shown, and the caller
    // still gets the result of the run on one thread to check against its own expectations.
    EXPECT_EQ(one.out, four.out);
    EXPECT_EQ(one.out, piped.out);
    EXPECT_EQ(one.err, four.err);
    EXPECT_EQ(one.err, piped.err);
    EXPECT_EQ(one.status, four.status);
    EXPECT_EQ(one.status, piped.status);
    return one;
}

// The block of the file at `path` (Rock Ridge names), as isoinfo lists it.
uint32_t blockOf(const std::string& iso, const std::string& dir, const std::string& name) {
    // The directory is compared as isoinfo prints it, with a slash at the end: "/" or "/sub/". A
    // name that is not found throws, so a test does not go on to change or cut the image at a
    // made-up block.
    for (const isotest::IsoinfoEntry& e : isotest::isoinfoListing(iso, {"-R"}))
        if (e.dirPath == dir && e.name == name)
            return e.lba;
    throw std::runtime_error("no " + dir + name + " in " + iso);
}

// Changes one byte, a hexadecimal digit into another.
void changeByte(const std::string& iso, uint64_t offset) {
    // A failed ASSERT here leaves this function and not the test that called it, though that test
    // is still marked as failed.
    int fd = ::open(iso.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    char c = 0;
    ASSERT_EQ(1, ::pread(fd, &c, 1, off_t(offset)));
    // The extra 0 at the end gives 'f' a successor, so digit + 1 stays inside the text: '3'
    // becomes '4' and 'f' becomes '0'. A changed checksum is thus still well formed and fails for
    // its value, not for its form. Any other byte has one bit turned over instead, which changes
    // it too.
    const std::string hex = "0123456789abcdef0";
    size_t digit = hex.find(c);
    c = digit != std::string::npos ? hex[digit + 1] : char(c ^ 0x20);
    ASSERT_EQ(1, ::pwrite(fd, &c, 1, off_t(offset)));
    ::close(fd);
}

// The tree is made once for all the tests and they only read it. Each test makes its image under a
// file name of its own, because several go on to change or cut theirs.
class VerifyRealImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work_ = std::make_unique<TempDir>();
        makeTree(work_->path("tree"));
    }
    static void TearDownTestSuite() { work_.reset(); }

    // An xorriso image of the tree with MD5 tags, as xorriso's own commands make it.
    static std::string md5Image(const std::string& name) {
        const std::string iso = work_->path(name);
        // The exception carries xorriso's own message and fails the test that asked for the image.
        RunResult r = isotest::runCommand({"xorriso", "-md5", "on", "-outdev", iso, "-map", work_->path("tree"), "/",
                                           "-commit"});
        if (r.status != 0)
            throw std::runtime_error("xorriso failed: " + r.err);
        return iso;
    }

    static std::unique_ptr<TempDir> work_;
};
std::unique_ptr<TempDir> VerifyRealImage::work_;

// The two tags whose block numbers are fixed. A run on such an image reports four; the blocks of
// the others depend on what the image holds, so the tests match those by their text or by the
// count.
const char* const MD5_TAG_LINES =
    "checksum tag of the relocated superblock at block 18: OK\n"
    "checksum tag of the superblock at block 50: OK\n";

TEST_F(VerifyRealImage, CleanImagesOfEveryMakerAreWhole) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("genisoimage");
    const std::string plain = work_->path("plain.iso");
    // The image makers return an empty text on success and a message otherwise, so a failing
    // ASSERT prints what went wrong.
    ASSERT_EQ("", isotest::makeXorrisoImage(work_->path("tree"), plain, {"-R", "-J"}));
    const std::string geniso = work_->path("geniso.iso");
    ASSERT_EQ("", isotest::makeGenisoImage(work_->path("tree"), geniso, {"-R"}));
    for (const std::string& iso : {plain, geniso}) {
        RunResult r = verifyEveryWay(iso);
        // The same lines and the same summary are expected from both makers. There are 0 tags
        // because neither image is asked for MD5 tags, and their absence is no failure.
        EXPECT_EQ(0, r.status) << iso << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_EQ(std::string(CLEAN_LINES) +
                      "6 files read (0 not whole), 6 checksums OK, 0 FAILED, 0 not in the image, 0 list lines "
                      "unusable, 0 tags OK, 0 tags FAILED\n",
                  r.out)
            << iso;
    }
    // Joliet names are the same names.
    RunResult joliet = isotest::runTool({"-f", plain, "--verify", "--names=joliet"});
    EXPECT_EQ(0, joliet.status) << joliet.out;
    // The pipe meets files before the list that names them.
    EXPECT_LT(blockOf(plain, "/", "a.txt"), blockOf(plain, "/", "md5sum.txt"));
}

TEST_F(VerifyRealImage, TheUdfTreeIsCheckedAsTheIsoTreeIs) {
    REQUIRE_TOOL("genisoimage");
    const std::string iso = work_->path("udf.iso");
    // No Rock Ridge names are asked for, so the lower case names that the lists use come from the
    // UDF tree.
    ASSERT_EQ("", isotest::makeGenisoImage(work_->path("tree"), iso, {"-udf"}));
    RunResult r = verifyEveryWay(iso, {"--names=udf"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(std::string(CLEAN_LINES) +
                  "6 files read (0 not whole), 6 checksums OK, 0 FAILED, 0 not in the image, 0 list lines unusable, "
                  "0 tags OK, 0 tags FAILED\n",
              r.out);
}

TEST_F(VerifyRealImage, XorrisoTagsAreFollowedAndCheckedWithTheLists) {
    REQUIRE_TOOL("xorriso");
    const std::string iso = md5Image("md5.iso");
    RunResult r = verifyEveryWay(iso);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    // The results of the lists come first and those of the tags directly after them, in the order
    // of their blocks.
    EXPECT_NE(std::string::npos, r.out.find(std::string(CLEAN_LINES) + MD5_TAG_LINES)) << r.out;
    // The ": OK" at the start is the end of the last tag's line, whose block number is not fixed.
    // It shows that the summary follows the tags without anything in between.
    EXPECT_NE(std::string::npos, r.out.find(": OK\n6 files read (0 not whole), 6 checksums OK, 0 FAILED, 0 not in the "
                                            "image, 0 list lines unusable, 4 tags OK, 0 tags FAILED\n"))
        << r.out;
    // ISO 9660 names are not the names the lists give: the run says where they are.
    RunResult isoNames = isotest::runTool({"-f", iso, "--verify"});
    EXPECT_EQ(1, isoNames.status);
    EXPECT_NE(std::string::npos, isoNames.out.find("/a.txt: not in the image\n")) << isoNames.out;
    EXPECT_NE(std::string::npos, isoNames.err.find("which --names=auto reads")) << isoNames.err;
    // --include narrows the files and the lines; the tags still cover the session.
    RunResult narrowed = verifyEveryWay(iso, {"--names=rockridge", "--include=sub"});
    // The root's md5sum.txt is left out by the filter, so the files it names are not reported as
    // missing and the run still succeeds.
    EXPECT_EQ(0, narrowed.status);
    EXPECT_EQ(std::string::npos, narrowed.out.find("/a.txt")) << narrowed.out;
    // The three are big.bin, empty and SHA256SUMS, all that sub holds.
    EXPECT_NE(std::string::npos, narrowed.out.find("3 files read")) << narrowed.out;
}

// Review fault: from a file on several threads, when the thread that
// follows the tags starts but no hashing thread can (too little address
// space: -x --verify meets it once the extraction's threads hold the room),
// no file is read and each is reported "FAILED (its data was not read)",
// status 1 and not a word of the cause, though the image is whole. Each
// thread's stack takes 1 GiB here, and the room holds one of them.
TEST_F(VerifyRealImage, HashingThreadsThatCannotStartLeaveNoFileUnread) {
#ifdef QUORVEL_SANITIZED
    SKIP_ON_PURPOSE("a sanitizer's runtime needs address space of its own beyond this limit: skipping");
#endif
    REQUIRE_TOOL("xorriso");
    const std::string iso = md5Image("threads.iso");
    RunResult one = isotest::runTool({"-f", iso, "--verify", "--names=rockridge", "--jobs=1"});
    // The run on one thread is the reference: it shows that the image is whole, and its lines are
    // what the limited run has to give if it gives no message.
    ASSERT_EQ(0, one.status) << one.out << one.err;
    // The limits are set in a shell that then becomes the tool through exec, so they hold for the
    // tool and not for the test. The program and the image come as $0 and $1 rather than as part
    // of the script, so their paths need no quoting.
    RunResult r = isotest::runCommand({"/bin/sh", "-c",
                                       "ulimit -s 1048576 && ulimit -v 1600000 && exec \"$0\" -f \"$1\" --verify "
                                       "--names=rockridge --jobs=4",
                                       QUORVEL_BIN, iso});
    EXPECT_EQ(std::string::npos, r.out.find("its data was not read")) << r.out;
    // Either the threads that did start do the work, or the run says why it
    // cannot check the image.
    if (r.err.empty()) {
        // Fewer threads may change how long the run takes, but neither the lines, nor their order,
        // nor the status.
        EXPECT_EQ(one.out, r.out);
        EXPECT_EQ(one.status, r.status);
    } else {
        EXPECT_EQ(1, r.status) << r.err;
    }
}

TEST_F(VerifyRealImage, OneChangedByteFailsEveryChecksumThatCoversIt) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    const std::string iso = md5Image("changed.iso");
    // Byte 1000 of the file lies in its first block. The length and the directory stay as they
    // were, so the file is still read whole and differs just in its checksums.
    changeByte(iso, uint64_t(blockOf(iso, "/sub/", "big.bin")) * kBlockSize + 1000);
    RunResult r = verifyEveryWay(iso);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("/sub/big.bin: FAILED (its MD5 is not the one on line 2 of /md5sum.txt)\n"))
        << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("/sub/big.bin: FAILED (its SHA256 is not the one on line 1 of /sub/SHA256SUMS)\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find(": FAILED (the MD5 of the blocks it covers does not match its md5=)\n"))
        << r.out;
    // The two failures are the two lines for big.bin, one in each list, and the other four lines
    // hold. Of the tags one fails and three hold, since those three cover blocks ahead of the
    // files' data.
    EXPECT_NE(std::string::npos, r.out.find(" 4 checksums OK, 2 FAILED, 0 not in the image, 0 list lines unusable, 3 "
                                            "tags OK, 1 tags FAILED\n"))
        << r.out;
}

TEST_F(VerifyRealImage, AChangedTagIsNamed) {
    REQUIRE_TOOL("xorriso");
    const std::string iso = md5Image("tag.iso");
    // The tree's tag: a digit of its md5= changed, so its self= no longer matches.
    std::string bytes = isotest::readFile(iso);
    // The tag's text starts at the beginning of its block, so dividing this position by the block
    // size gives the block number that the message names.
    size_t at = bytes.find("libisofs_tree_checksum_tag_v1");
    ASSERT_NE(std::string::npos, at);
    // The search starts at the tree's tag because the superblock's tags before it hold an md5= as
    // well. Adding 4 skips "md5=" and lands on the first digit. The change goes to the file;
    // `bytes` keeps the old content and serves for the positions alone.
    changeByte(iso, bytes.find("md5=", at) + 4);
    RunResult r = verifyEveryWay(iso);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("checksum tag of the tree at block " + std::to_string(at / kBlockSize) +
                                            ": FAILED (its self= checksum does not match its text)\n"))
        << r.out;
}

TEST_F(VerifyRealImage, AnImageCutShortFailsTheFilesAndTagsPastTheCut) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    const std::string iso = md5Image("cut.iso");
    uint32_t big = blockOf(iso, "/sub/", "big.bin");
    // Ten of the 147 blocks of big.bin are kept. The file therefore starts inside the image and
    // ends outside it, and whatever lies behind it, such as the session's tag, is gone.
    ASSERT_EQ(0, ::truncate(iso.c_str(), off_t(big + 10) * kBlockSize));
    RunResult r = verifyEveryWay(iso);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("/sub/big.bin: FAILED (the image ends inside its data)\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(": FAILED (the image ends before it)\n")) << r.out;
}

TEST_F(VerifyRealImage, BrokenListLinesAreNamedAndNothingOutsideIsFollowed) {
    REQUIRE_TOOL("xorriso");
    TempDir tmp;
    isotest::writeFile(tmp.path("tree/a.txt"), "hello\n");
    isotest::writeFile(tmp.path("tree/sub/b.txt"), "b\n");
    std::string list = "b1946ac92492d2347c6235b4d2611184  a.txt\n"
                       "b1946ac92492d2347c6235b4d2611184  gone.txt\n"
                       "not a checksum line\n"
                       "b1946ac92492d2347c6235b4d26118  a.txt\n"
                       "b1946ac92492d2347c6235b4d2611184  ../../etc/passwd\n"
                       "b1946ac92492d2347c6235b4d2611184  /etc/passwd\n"
                       "00000000000000000000000000000000  sub/b.txt\n";
    for (int i = 0; i < 1000; ++i)
        list += "b1946ac92492d2347c6235b4d2611184  ./a.txt\n";
    isotest::writeFile(tmp.path("tree/MD5SUMS"), list);
    const std::string iso = tmp.path("lists.iso");
    ASSERT_EQ("", isotest::makeXorrisoImage(tmp.path("tree"), iso, {"-R"}));
    RunResult r = verifyEveryWay(iso);
    EXPECT_EQ(1, r.status);
    std::vector<std::string> lines = isotest::splitLines(r.out);
    // One output line for each of the 1007 lines of the list, and the summary. This is an ASSERT
    // because the next check takes the first eight lines.
    ASSERT_EQ(1008u, lines.size()) << r.out;
    const std::vector<std::string> first = {
        "/a.txt: OK",
        "/gone.txt: not in the image",
        "/MD5SUMS line 3: FAILED (it is not a checksum line (HASH  PATH))",
        "/MD5SUMS line 4: FAILED (its checksum is not as long as the list's kind of checksum)",
        "/MD5SUMS line 5: FAILED (its path climbs out of the list's directory (..))",
        "/MD5SUMS line 6: FAILED (its path starts at the root (/), outside the list's directory)",
        "/sub/b.txt: FAILED (its MD5 is not the one on line 7 of /MD5SUMS)",
        "/a.txt: OK",
    };
    // Lines that cannot be used are reported at their place among the others, not collected at the
    // end.
    EXPECT_EQ(first, std::vector<std::string>(lines.begin(), lines.begin() + 8));
    EXPECT_EQ("3 files read (0 not whole), 1001 checksums OK, 1 FAILED, 1 not in the image, 4 list lines unusable, "
              "0 tags OK, 0 tags FAILED",
              lines.back());
}

TEST_F(VerifyRealImage, AListLargerThanTheBoundIsNotRead) {
    REQUIRE_TOOL("xorriso");
    TempDir tmp;
    isotest::writeFile(tmp.path("tree/a.txt"), "hello\n");
    isotest::writeFile(tmp.path("tree/dir/small"), "");
    // One byte more than 64 MiB, so the list misses the bound by the least possible. Being sparse,
    // the file takes hardly any room in the test's directory.
    isotest::makeSparseFile(tmp.path("tree/dir/SHA1SUMS"), (uint64_t(64) << 20) + 1);
    const std::string iso = tmp.path("huge.iso");
    ASSERT_EQ("", isotest::makeXorrisoImage(tmp.path("tree"), iso, {"-R"}));
    RunResult r = verifyEveryWay(iso);
    EXPECT_EQ(1, r.status);
    // The list counts as one failure of its own and not as unusable lines, since none of its lines
    // was looked at. It is still among the three files read whole.
    EXPECT_EQ("/dir/SHA1SUMS: FAILED (the list is larger than the 64 MiB that lists may hold in all: it is not read)\n"
              "3 files read (0 not whole), 0 checksums OK, 1 FAILED, 0 not in the image, 0 list lines unusable, 0 tags "
              "OK, 0 tags FAILED\n",
              r.out);
}

TEST_F(VerifyRealImage, JsonHoldsTheResultsAsAMemberOfTheDocument) {
    REQUIRE_TOOL("xorriso");
    const std::string iso = md5Image("json.iso");
    // No --names is given, and yet the paths below match those in the lists, while the same run
    // without --json reports them as not in the image. The JSON document is therefore made from
    // the names the lists use.
    RunResult r = isotest::runTool({"-f", iso, "--verify", "--json", "--jobs=3"});
    EXPECT_EQ(0, r.status) << r.err;
    // These are pieces of the text and not the whole of it. The last one, with its closing braces
    // and line end, also shows that the results are the final member and that nothing follows the
    // document.
    for (const char* member : {"\"verify\":{\"results\":[{\"path\":\"/a.txt\",\"status\":\"OK\",\"list\":\"/md5sum.txt\",\"line\":1}",
                               "\"tags\":[{\"tag\":\"relocated superblock\",\"block\":18,\"status\":\"OK\"}",
                               "\"checksums_ok\":6,\"checksums_failed\":0", "\"whole\":true}}\n"})
        EXPECT_NE(std::string::npos, r.out.find(member)) << member << "\n" << r.out;
    RunResult piped = isotest::runTool({"-s", "--verify", "--json"}, StdinSource::pipe(iso));
    EXPECT_EQ(r.out, piped.out);
}

TEST_F(VerifyRealImage, WritesNothingAndRefusesToBeGivenWithDataOnStandardOutput) {
    REQUIRE_TOOL("xorriso");
    const std::string iso = md5Image("nothing.iso");
    TempDir cwd;
    // The tool runs in an empty directory of its own, so any file it left there would show up in
    // the listing below.
    RunResult r = isotest::runTool({"-f", iso, "--verify", "--names=rockridge"}, {}, cwd.path());
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(isotest::readTree(cwd.path()).empty());
    // With --to-stdout the files' data goes where the lines of --verify would go. The run is
    // refused as a whole: it ends with status 1, a message that names the option, and nothing
    // extracted.
    RunResult both = isotest::runTool({"-f", iso, "--verify", "-x", "--to-stdout"}, {}, cwd.path());
    EXPECT_EQ(1, both.status);
    EXPECT_NE(std::string::npos, both.err.find("--verify")) << both.err;
    EXPECT_TRUE(isotest::readTree(cwd.path()).empty());
}

TEST(VerifyPackagedImages, DebiansImagesAreWhole) {
    const char* images[] = {"/usr/lib/grub-rescue/grub-rescue-cdrom.iso", "/usr/lib/ipxe/ipxe.iso",
                            "/usr/lib/memtest86+/memtest86+x64.iso"};
    int found = 0;
    // Whichever of the images are installed are checked, and one alone is enough for the test to
    // count.
    for (const char* iso : images) {
        if (access(iso, R_OK) != 0)
            continue;
        ++found;
        RunResult r = verifyEveryWay(iso, {"--names=auto"});
        EXPECT_EQ(0, r.status) << iso << "\n" << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find(" files read (0 not whole), ")) << r.out;
    }
    // With no image at all the test is reported as skipped, so it cannot be taken for one that has
    // checked something.
    if (found == 0)
        SKIP_FOR_MISSING("none of Debian's packaged images (grub-rescue-pc, ipxe, memtest86+) is installed");
}

// ---------------------------------------------------------------- crafted images

TEST(VerifyCraftedImage, DataPastTheVolumeOrOverlappingIsNotReadAndFails) {
    TempDir tmp;
    isotest::BuiltImage built =
        isotest::buildImage({{"A.TXT;1", "first\n"}, {"B.TXT;1", "second\n"}, {"C.TXT;1", "third\n"}});
    // A claims a gigabyte; C's data starts inside B's, which is longer.
    isotest::putBoth32(built.image.bytes(), built.layout.recordOffset["A.TXT;1"] + 10, 1u << 30);
    // Offset 10 of a directory record is the data length, stored in both byte orders. The new
    // length is ten bytes more than a block, so B's data reaches into the next block, where C's
    // begins.
    isotest::putBoth32(built.image.bytes(), built.layout.recordOffset["B.TXT;1"] + 10, kBlockSize + 10);
    // The image is brought to exactly the length that the volume states, so A's gigabyte ends past
    // the volume as well as past the image.
    built.image.resize(uint64_t(built.layout.volumeSpaceSize) * kBlockSize);
    built.image.writeTo(tmp.path("crafted.iso"));
    // The empty list of extra arguments takes the place of the default --names=rockridge: this
    // image is read by its ISO 9660 names, which are shown without the ";1".
    RunResult r = verifyEveryWay(tmp.path("crafted.iso"), {});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("/A.TXT: FAILED (its data lies past the end of the volume)\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("/C.TXT: FAILED (its data overlaps that of /B.TXT)\n")) << r.out;
    // A and C are the two that are not whole. B keeps its longer length and counts as whole,
    // because its data lies inside the volume and the overlap is held against the file that starts
    // later.
    EXPECT_NE(std::string::npos, r.out.find("3 files read (2 not whole)")) << r.out;
}

// ---------------------------------------------------------------- compressed files

// Review fault: --verify hashes a compressed file's stored bytes, where -x
// writes the file decoded, so a list of the real files fails every file
// that xorriso compressed (and -x --verify fails the files it has just
// written whole), and data that cannot be decoded is counted as whole.

// An xorriso image of a tree whose text.txt (compressible) and plain.bin
// (not) the md5sum.txt beside them names; text.txt compressed.
std::string compressedImage(const TempDir& tmp) {
    // The text comes to about 780,000 bytes of short lines that differ only in a number from 0 to
    // 96, so it shrinks far enough for the whole image to be smaller than this one file.
    const std::string root = tmp.path("tree");
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i % 97) + " of a file that compresses well\n";
    isotest::writeFile(root + "/text.txt", text);
    isotest::writeFile(root + "/plain.bin", deterministicBytes(5000, 3));
    // The checksums are taken from the files on disk, before xorriso compresses anything, so they
    // are those of the decoded content.
    RunResult md5 = isotest::runCommand(
        {"/bin/sh", "-c", "cd " + shellQuote(root) + " && md5sum text.txt plain.bin > md5sum.txt"});
    if (md5.status != 0)
        throw std::runtime_error("md5sum failed: " + md5.err);
    const std::string iso = tmp.path("compressed.iso");
    // The "--" ends the list of paths that the filter applies to; plain.bin and the list stay
    // stored as they are.
    RunResult made = isotest::runCommand({"xorriso", "-outdev", iso, "-map", root, "/", "-set_filter", "--zisofs",
                                          "/text.txt", "--"});
    if (made.status != 0)
        throw std::runtime_error("xorriso failed: " + made.err);
    return iso;
}

TEST(VerifyCompressedFiles, AreCheckedDecodedAsTheyAreExtracted) {
    REQUIRE_TOOL("xorriso");
    TempDir tmp;
    const std::string iso = compressedImage(tmp);
    // The image does hold text.txt compressed: -x decodes it.
    RunResult x = isotest::runTool({"-f", iso, "-x", "-o", tmp.path("out"), "--names=rockridge"});
    ASSERT_EQ(0, x.status) << x.err;
    ASSERT_EQ(isotest::readFile(tmp.path("tree/text.txt")), isotest::readFile(tmp.path("out/text.txt")));
    // An image smaller than one of its files shows that the file is stored compressed. Without
    // this the checks below could pass on an ordinary image.
    ASSERT_LT(isotest::readFile(iso).size(), isotest::readFile(tmp.path("tree/text.txt")).size());

    RunResult r = verifyEveryWay(iso);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("/text.txt: OK\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("/plain.bin: OK\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("2 checksums OK, 0 FAILED")) << r.out;

    // One run that extracts and checks at once must come to the same result for the compressed
    // file as --verify alone.
    RunResult both = isotest::runTool({"-f", iso, "-x", "--verify", "-o", tmp.path("again"), "--names=rockridge"});
    EXPECT_EQ(0, both.status) << both.out << both.err;
    EXPECT_NE(std::string::npos, both.out.find("/text.txt: OK\n")) << both.out;
}

// Every file compressed, the checksum list too, in an image with MD5 tags:
// the list is read decoded, and the tags still see every block of a pass
// that stops at each compressed file to decode it.
TEST(VerifyCompressedFiles, ACompressedListAndTheTagsAroundCompressedFiles) {
    REQUIRE_TOOL("xorriso");
    TempDir tmp;
    const std::string root = tmp.path("tree");
    std::string names;
    // The files have 50 to 349 lines, of which seven differ, so even the shortest compresses well.
    // Their many different sizes spread the compressed files over many places in the pass.
    for (int i = 0; i < 300; ++i) {
        std::string text;
        for (int line = 0; line < 50 + i; ++line)
            text += "file " + std::to_string(i) + " line " + std::to_string(line % 7) + "\n";
        isotest::writeFile(root + "/f" + std::to_string(i) + ".txt", text);
        names += " f" + std::to_string(i) + ".txt";
    }
    RunResult md5 = isotest::runCommand(
        {"/bin/sh", "-c", "cd " + shellQuote(root) + " && md5sum" + names + " > md5sum.txt"});
    ASSERT_EQ(0, md5.status) << md5.err;
    const std::string iso = tmp.path("all.iso");
    RunResult made = isotest::runCommand(
        {"xorriso", "-md5", "on", "-outdev", iso, "-map", root, "/", "-set_filter_r", "--zisofs", "/", "--", "-commit"});
    ASSERT_EQ(0, made.status) << made.err;
    RunResult json = isotest::runTool({"-f", iso, "--json", "--names=rockridge"});
    ASSERT_NE(std::string::npos, json.out.find("zisofs")) << "nothing is stored compressed";

    RunResult r = verifyEveryWay(iso);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("300 checksums OK, 0 FAILED")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("0 list lines unusable")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(" tags OK, 0 tags FAILED")) << r.out;
    // The blank before the 0 matters: without it "10 tags OK" would match as well. Together with
    // the line above, this means that at least one tag was checked and that none failed.
    EXPECT_EQ(std::string::npos, r.out.find(" 0 tags OK")) << r.out;

    // The list's compressed blocks broken: every way of reading finds it
    // cannot be read (a list read ahead from a file as in one pass).
    RunResult listed = isotest::runTool({"-f", iso, "-l"});
    ASSERT_EQ(0, listed.status) << listed.err;
    uint32_t block = 0;
    // The listing gives name, size and block in its first three columns, with ISO 9660 names,
    // hence the capitals. rfind() from position 0 asks whether the line starts with the name. If
    // no line does, the block stays 0 and the ASSERT below stops the test.
    for (const std::string& line : isotest::splitLines(listed.out))
        if (line.rfind("MD5SUM.TXT", 0) == 0) {
            std::istringstream fields(line);
            std::string name;
            uint64_t size = 0;
            fields >> name >> size >> block;
        }
    ASSERT_GT(block, 0u) << listed.out;
    std::string bytes = isotest::readFile(iso);
    // Each of the 30 bytes is changed for certain, because an XOR with a value other than zero
    // never gives the same byte back.
    for (size_t k = 0; k < 30; ++k)
        bytes[size_t(block) * kBlockSize + 400 + k] ^= char(0x55);
    const std::string broken = tmp.path("broken.iso");
    isotest::writeFile(broken, bytes);
    // Every list line would need this list, so the failure has to be the same on one thread, on
    // four and from a pipe.
    RunResult b = verifyEveryWay(broken, {"--names=rockridge"});
    EXPECT_EQ(1, b.status) << b.out;
    EXPECT_NE(std::string::npos, b.out.find("/md5sum.txt: FAILED (its data cannot be read)\n")) << b.out;
}

TEST(VerifyCompressedFiles, DataThatCannotBeDecodedIsNotWhole) {
    REQUIRE_TOOL("xorriso");
    TempDir tmp;
    const std::string iso = compressedImage(tmp);
    // Thirty bytes inside the compressed blocks, past the header and the
    // block pointers, turned over.
    RunResult listed = isotest::runTool({"-f", iso, "-l"});
    ASSERT_EQ(0, listed.status) << listed.err;
    uint32_t block = 0;
    for (const std::string& line : isotest::splitLines(listed.out))
        if (line.rfind("TEXT.TXT", 0) == 0) {
            std::istringstream fields(line);
            std::string name;
            uint64_t size = 0;
            fields >> name >> size >> block;
        }
    std::string bytes = isotest::readFile(iso);
    ASSERT_GT(block, 0u) << listed.out;
    // The last byte changed below is at offset 429 of the file's data, so the loop stays inside
    // the image.
    ASSERT_LT(uint64_t(block) * kBlockSize + 430, bytes.size()) << listed.out;
    // With zisofs blocks of 32 KiB, the 780,000 bytes make 24 blocks. A header of 16 bytes and 25
    // pointers of 4 bytes take 116 bytes, so offset 400 is well inside the compressed data: the
    // file is still recognised as compressed, and fails only when it is decoded.
    for (size_t k = 0; k < 30; ++k)
        bytes[size_t(block) * kBlockSize + 400 + k] ^= char(0x55);
    isotest::writeFile(iso, bytes);
    RunResult x = isotest::runTool({"-f", iso, "-x", "-o", tmp.path("out"), "--names=rockridge"});
    // Extraction serves as the check that the damage took effect, before --verify is asked about
    // it.
    ASSERT_NE(std::string::npos, x.err.find("its data cannot be decoded: /text.txt")) << x.err;

    // A listed file that is not whole fails its list's line, as any does.
    RunResult r = verifyEveryWay(iso);
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("/text.txt: OK\n")) << r.out;
    // The text stops at the colon because the decoder's own reason follows.
    EXPECT_NE(std::string::npos, r.out.find("/text.txt: FAILED (its data cannot be decoded: ")) << r.out;
}

// ---------------------------------------------------------------- --progress

// Runs quorvel -s on the image fed through a pipe in 40 pieces over about
// `seconds`, with standard error on a pipe, or on a pseudo-terminal when
// `terminal`; returns what standard error got (python prints it).
RunResult slowRun(const std::string& iso, const Args& args, double seconds, bool terminal) {
    // What the tool writes to standard error comes back through python's standard output, so the
    // `out` of the result holds the progress, and its status is the tool's. The tool's own
    // standard output is dropped, which keeps the result lines out of it. The step is rounded up,
    // so there are at most 40 pieces and the step is never 0. In the terminal case the parent
    // closes its copy of the slave end; reading the master then ends with an error, taken as the
    // end, once the tool has gone.
    std::string script =
        "import os, pty, subprocess, sys, time\n"
        "iso, seconds, terminal = sys.argv[1], float(sys.argv[2]), sys.argv[3] == '1'\n"
        "args = sys.argv[4:]\n"
        "data = open(iso, 'rb').read()\n"
        "if terminal:\n"
        "    master, slave = pty.openpty()\n"
        "    err = slave\n"
        "else:\n"
        "    err = subprocess.PIPE\n"
        "p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err)\n"
        "step = len(data) // 40 + 1\n"
        "for i in range(0, len(data), step):\n"
        "    p.stdin.write(data[i:i + step]); p.stdin.flush(); time.sleep(seconds / 40)\n"
        "p.stdin.close()\n"
        "if terminal:\n"
        "    os.close(slave)\n"
        "    got = b''\n"
        "    while True:\n"
        "        try:\n"
        "            chunk = os.read(master, 65536)\n"
        "        except OSError:\n"
        "            break\n"
        "        if not chunk: break\n"
        "        got += chunk\n"
        "    p.wait()\n"
        "else:\n"
        "    got = p.stderr.read(); p.wait()\n"
        "sys.stdout.buffer.write(got)\n"
        "sys.exit(p.returncode)\n";
    // The order has to match sys.argv in the script, where index 0 is "-c": the image is 1, the
    // seconds 2, the terminal flag 3, and the command to run starts at 4.
    Args argv = {"/usr/bin/python3", "-c", script, iso, std::to_string(seconds), terminal ? "1" : "0", QUORVEL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return isotest::runCommand(argv);
}

TEST(Progress, PlainLinesOnAPipeAndARewrittenLineOnATerminal) {
    if (access("/usr/bin/python3", X_OK) != 0)
        SKIP_FOR_MISSING("python3 is not installed");
    TempDir tmp;
    std::vector<isotest::TreeFile> files;
    for (int i = 0; i < 8; ++i)
        files.push_back({"F" + std::to_string(i) + ".BIN;1", deterministicBytes(100000, uint32_t(i))});
    isotest::buildImage(files).image.writeTo(tmp.path("image.iso"));

    // The input is slowed down so that the run lasts long enough for progress to be written while
    // it goes on; the run on a pipe gets 2.6 seconds where the one on a terminal gets 1.2.
    RunResult plain = slowRun(tmp.path("image.iso"), {"-s", "--verify", "--progress"}, 2.6, false);
    EXPECT_EQ(0, plain.status) << plain.out;
    // A pipe gets whole lines, each with its line end, and no carriage return that would rewrite
    // one.
    EXPECT_EQ(std::string::npos, plain.out.find('\r'));
    EXPECT_NE(std::string::npos, plain.out.find("verify: ")) << plain.out;
    EXPECT_NE(std::string::npos, plain.out.find(" of 8 files\n")) << plain.out;

    RunResult screen = slowRun(tmp.path("image.iso"), {"-s", "--verify", "--progress"}, 1.2, true);
    EXPECT_EQ(0, screen.status) << screen.out;
    EXPECT_NE(std::string::npos, screen.out.find("\rverify: ")) << screen.out;
    // On the terminal one line is rewritten in place all the time, so no line end may appear
    // anywhere.
    EXPECT_EQ(std::string::npos, screen.out.find('\n')) << screen.out;
    // Guards the subtraction in the next line, which would wrap around on a shorter text.
    ASSERT_GE(screen.out.size(), 4u);
    // The last four bytes are the carriage return, ESC, "[" and "K", which go to the start of the
    // line and erase it: nothing of the progress is left on the screen.
    EXPECT_EQ("\r\033[K", screen.out.substr(screen.out.size() - 4)) << screen.out;

    // Off by default; and a message in the middle clears the line first.
    RunResult quiet = slowRun(tmp.path("image.iso"), {"-s", "--verify"}, 0.5, true);
    // Even on a terminal nothing is written to standard error unless --progress is given.
    EXPECT_EQ("", quiet.out);
    RunResult extract = slowRun(tmp.path("image.iso"), {"-s", "-x", "-o", tmp.path("out"), "--progress"}, 1.2, true);
    EXPECT_EQ(0, extract.status) << extract.out;
    EXPECT_NE(std::string::npos, extract.out.find("\rextract: ")) << extract.out;
    // With the check beside it the line is the extraction's alone.
    RunResult checked =
        slowRun(tmp.path("image.iso"), {"-s", "-x", "--verify", "-o", tmp.path("both"), "--progress"}, 1.2, true);
    EXPECT_EQ(0, checked.status) << checked.out;
    EXPECT_NE(std::string::npos, checked.out.find("\rextract: ")) << checked.out;
    EXPECT_EQ(std::string::npos, checked.out.find("verify: ")) << checked.out;
}

}  // namespace
