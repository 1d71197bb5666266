// --verify on trees of entries built in code, over a small image file: the
// files it reads and counts (refused names too, not what a hidden directory
// holds), names that no path can hold and directories without a path named
// by their directory's block, holes hashed as zeros, a file without
// sections, names of one identity, and the volume's bound; on one thread
// and on several. And an image that holds UDF alone, whose data only the
// input's end bounds, and whose ISO tree the document checks is empty.
#include <gtest/gtest.h>

#include <string>

#include "support/digest.h"
#include "testsupport.h"
#include "tree/entrytree.h"
#include "udfbuilder.h"
#include "verify/verifier.h"
#include "stringoutput.h"

namespace {

using isotest::StringOutput;

// Returns the digest as 32 lowercase hex digits, the form the checksum list built below is written
// in. loadDigests() runs before the Digest is constructed.
std::string md5Hex(const std::string& bytes) {
    loadDigests();
    Digest d(DigestKind::MD5);
    d.update(bytes.data(), bytes.size());
    uint8_t out[16];
    d.result(out);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The high half of each byte comes first, so 0x3f gives "3f". The one-character string makes
    // the + a concatenation; two chars would be added as integers.
    for (uint8_t b : out)
        hex += std::string(1, digits[b >> 4]) + digits[b & 15];
    return hex;
}

const uint64_t BLOCK = 2048;
// Blocks 0 to 31 exist. A section at block 40 starts at byte 81920, past the 65536 bytes of the
// image, which is how the tests make data unreadable.
const uint64_t IMAGE_BYTES = 32 * BLOCK;

// Adds entries to a tree, their names kept in its pool; a section of
// `length` bytes at `block`, a run of zeros, or none.
class TreeMaker {
public:
    // The root is added first, and the tests pass 0 as its parent index. Its origin, 20, is the
    // block that reports give for a root entry whose name no path can hold.
    TreeMaker() { directory(Entry::NONE, "", 20); }
    uint32_t directory(uint32_t parent, const std::string& name, uint32_t origin,
                       Refusal refusal = Refusal::NONE) {
        return add(parent, name, EntryKind::DIRECTORY, origin, refusal, 0);
    }
    uint32_t file(uint32_t parent, const std::string& name, Refusal refusal = Refusal::NONE, uint64_t identity = 0) {
        return add(parent, name, EntryKind::FILE, 0, refusal, identity);
    }
    // Takes no entry, so call it right after the file() it belongs to and before the next entry is
    // added. Several calls in a row build one file from pieces, in order.
    void section(uint64_t block, uint64_t length) { tree.addSection(DataSection{block * BLOCK, length}); }
    void zeros(uint64_t length) { tree.addSection(DataSection{DataSection::ZEROS, length}); }
    EntryTree tree{false};

private:
    uint32_t add(uint32_t parent, const std::string& name, EntryKind kind, uint32_t origin, Refusal refusal,
                 uint64_t identity) {
        NewEntry e;
        // The length is passed along with the bytes, so a name with a NUL inside is kept whole.
        // The length field has 16 bits, so names must stay under 65536 bytes.
        e.name = tree.pool().keep(name.data(), name.size());
        e.nameLength = uint16_t(name.size());
        e.parent = parent;
        e.kind = kind;
        e.origin = origin;
        e.refusal = refusal;
        e.identity = identity;
        return tree.add(e, EntryAttributes());
    }
};

struct TreeRun {
    const char* label;
    unsigned jobs;
    bool bounded;   // by the volume's size, or by the input's end alone
    bool patterns;  // --include='*', which no file without a path passes
};

class VerifyTree : public ::testing::TestWithParam<TreeRun> {
protected:
    static void SetUpTestSuite() {
        dir = new isotest::TempDir;
        std::string image(IMAGE_BYTES, '\0');
        // Replaces as many bytes as it writes, so the image keeps its size and later blocks do not
        // shift.
        auto put = [&](uint64_t block, const std::string& bytes) { image.replace(block * BLOCK, bytes.size(), bytes); };
        put(16, "data one\n");
        put(17, "data two\n");
        put(19, "tail");
        put(21, "hidden");
        // The order matters: reports follow it and cite line numbers. The fifth line gives b.txt
        // the hash of "data one\n" although its section holds "data two\n", so that it fails.
        // "./empty" must match the entry reported as /empty.
        std::string list = md5Hex("data one\n") + "  a.txt\n" + md5Hex("data one\n") + "  link.txt\n" +
                           md5Hex(std::string(100, '\0') + "tail") + "  holey\n" + md5Hex("") + "  ./empty\n" +
                           md5Hex("data one\n") + "  b.txt\n" + md5Hex("lost") + "  lost\n" + md5Hex("data two\n") +
                           "  twice\n";
        // The test needs the exact length for the section of md5sum.txt; a longer one would take
        // in the zeros after the text. The list must fit in block 18, since block 19 holds "tail".
        listBytes = list.size();
        put(18, list);
        isotest::writeFile(dir->path("image"), image);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    std::string verify(const EntryTree& tree) {
        const TreeRun& run = GetParam();
        mystl::vector<const char*> includes, excludes;
        if (run.patterns)
            includes.push_back("*");
        VerifyOptions choices{includes, excludes, run.jobs, nullptr};
        // With UINT64_MAX no section lies past the volume, so a read beyond the image is found
        // only when the input ends. That is why the expected reason differs between the runs.
        Verifier verifier(tree, run.bounded ? IMAGE_BYTES : UINT64_MAX, choices);
        ifstream2 in;
        in.open(dir->path("image").c_str(), ifstream2::in);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // a string.
        EXPECT_TRUE(in.is_open());
        verifier.run(in);
        StringOutput out;
        verifier.report(out, nullptr);
        return out.text;
    }

    static isotest::TempDir* dir;
    static size_t listBytes;
};

isotest::TempDir* VerifyTree::dir = nullptr;
size_t VerifyTree::listBytes = 0;

TEST_P(VerifyTree, ReadsEveryFileAndNamesThoseWithoutAPathByTheirDirectory) {
    TreeMaker m;
    m.file(0, "md5sum.txt");
    m.section(18, listBytes);
    m.file(0, "a.txt", Refusal::NONE, 7);
    m.section(16, 9);
    m.file(0, "link.txt", Refusal::NONE, 7);
    m.section(16, 9);
    m.file(0, "..");
    m.section(40, 4);
    m.file(0, "x/y");
    m.section(40, 4);
    uint32_t d = m.directory(0, "d", 30);
    // The explicit length of 4 is needed: without it the string would stop at the NUL and the name
    // would be just "n". The report shows that byte as \000.
    m.file(d, std::string("n\0ul", 4));
    m.section(40, 4);
    uint32_t pathless = m.directory(0, "", 40, Refusal::NO_PATH);
    // The list has a line for "lost", but this entry sits under a directory without a path and
    // must not satisfy it. So /lost is reported as not in the image, and the entry itself is named
    // by block 40.
    m.file(pathless, "lost");
    m.section(40, 4);
    uint32_t hidden = m.directory(0, "rr_moved", 50, Refusal::HIDDEN);
    m.file(hidden, "h");
    // This data can be read, so only the hidden directory keeps the file out of the count;
    // counting it would give 13 files, not 12.
    m.section(21, 6);
    m.file(0, "twice");
    m.section(17, 9);
    // The refused second "twice" is still read and counted, but adds no second result for the
    // list's one line.
    m.file(0, "twice", Refusal::NAME_GIVEN_TWICE);
    m.section(17, 9);
    m.file(0, "holey");
    // The hash covers 104 bytes, 100 zeros that are stored nowhere in the image and then "tail"
    // from block 19.
    m.zeros(100);
    m.section(19, 4);
    m.file(0, "empty");
    m.file(0, "b.txt");
    m.section(17, 9);

    const TreeRun& run = GetParam();
    std::string why = run.bounded ? "its data lies past the end of the volume" : "the image ends inside its data";
    // Results for the list come first, in its order, then the unreadable files without a path, in
    // tree order. The text does not depend on the number of jobs, so threads must not change the
    // order.
    std::string expected =
        "/a.txt: OK\n"
        "/link.txt: OK\n"
        "/holey: OK\n"
        "/empty: OK\n"
        "/b.txt: FAILED (its MD5 is not the one on line 5 of /md5sum.txt)\n"
        "/lost: not in the image\n"
        "/twice: OK\n";
    if (!run.patterns)
        expected += "(the directory at block 20)/..: FAILED (" + why + ")\n" +
                    "(the directory at block 20)/x/y: FAILED (" + why + ")\n" +
                    "(the directory at block 30)/n\\000ul: FAILED (" + why + ")\n" +
                    "(the directory at block 40)/lost: FAILED (" + why + ")\n";
    // The pattern drops the four files without a path, which are also the four not whole: 12 less
    // 4 leaves 8. The checksum counts stay the same, as no listed result comes from those four.
    expected += std::string(run.patterns ? "8 files read (0" : "12 files read (4") +
                " not whole), 5 checksums OK, 1 FAILED, 1 not in the image, 0 list lines unusable, 0 tags OK, "
                "0 tags FAILED\n";
    EXPECT_EQ(expected, verify(m.tree));
}

INSTANTIATE_TEST_SUITE_P(Runs, VerifyTree,
                         ::testing::Values(TreeRun{"one_pass", 1, true, false}, TreeRun{"threads", 3, true, false},
                                           TreeRun{"unbounded_one_pass", 1, false, false},
                                           TreeRun{"unbounded_threads", 3, false, false},
                                           TreeRun{"patterns", 1, true, true}, TreeRun{"patterns_threads", 3, true, true}),
                         [](const ::testing::TestParamInfo<TreeRun>& info) { return std::string(info.param.label); });

TEST(VerifyUdfOnly, TheUdfTreeIsCheckedAndTheDocumentFindsNoIsoTree) {
    isotest::TempDir dir;
    udftest::UdfImage u;
    isotest::writeFile(dir.path("udf.img"), u.image);
    for (const char* jobs : {"--jobs=1", "--jobs=3"}) {
        isotest::RunResult text = isotest::runTool({"-f", dir.path("udf.img"), "--verify", "--names=udf", jobs});
        EXPECT_EQ(0, text.status) << text.err;
        EXPECT_EQ("2 files read (0 not whole), 0 checksums OK, 0 FAILED, 0 not in the image, 0 list lines unusable, "
                  "0 tags OK, 0 tags FAILED\n",
                  text.out);
        isotest::RunResult json =
            isotest::runTool({"-f", dir.path("udf.img"), "--verify", "--names=udf", "--json", jobs});
        EXPECT_EQ(0, json.status) << json.err;
        // The document reports no files even with --names=udf, while the text output of the same
        // image counts two. Both runs must still exit with 0.
        EXPECT_NE(std::string::npos, json.out.find("\"verify\":{\"results\":[],\"tags\":[],\"files\":0,"))
            << json.out;
    }
}

}  // namespace
