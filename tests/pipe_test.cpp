// Reading an image through a pipe: what the input keeps while it reads the
// directories, what it refuses, and that nothing it keeps outlives the run.
#include <gtest/gtest.h>

#include "isobuilder.h"
#include "testsupport.h"

#include <dirent.h>

#include <string>
#include <vector>

namespace {

using isotest::BuiltImage;
using isotest::LayoutOptions;
using isotest::RunResult;
using isotest::StdinSource;
using isotest::TempDir;

std::string pattern(size_t n, char seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = char(seed + i * 31 % 251);
    return s;
}

std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

RunResult runThroughPipe(const std::string& tmpdir, const std::string& iso, const std::string& out,
                         const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {"env", "TMPDIR=" + tmpdir, QUORVEL_BIN, "-s", "-x", "-o", out};
    argv.insert(argv.end(), more.begin(), more.end());
    return isotest::runCommand(argv, StdinSource::pipe(iso));
}

std::string keepRefusal(uint64_t limit) {
    return "The image's metadata lies more than " + std::to_string(limit) +
           " bytes into it, more than a pipe may keep: raise the bound with --pipe-keep=SIZE, or read the image "
           "with -f, which needs no keep\n";
}

// `cat IMAGE | quorvel -s ARGS` under bash with pipefail: the status is not 0
// when cat is killed because quorvel left the pipe before its end.
RunResult catIntoQuorvel(const std::string& iso, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"bash", "-c", "set -o pipefail; cat \"$1\" | \"$0\" -s \"${@:2}\"", QUORVEL_BIN,
                                     iso};
    argv.insert(argv.end(), args.begin(), args.end());
    return isotest::runCommand(argv);
}

// File data that precedes the directories, and directories that precede the
// path table: more than the input keeps in memory, so it spills to a file.
BuiltImage imageNeedingASpill() {
    LayoutOptions options;
    options.pathTableAfterDirectories = true;
    options.filesBeforeDirectories = true;
    return isotest::buildImage({{"BIG.BIN;1", pattern(6 << 20, 'b')}, {"DIR/SMALL.TXT;1", "small\n"}}, {}, options);
}

TEST(Pipe, KeepsWhatItPassesInATemporaryFileThatDoesNotOutliveTheRun) {
    TempDir tmp;
    TempDir scratch;
    imageNeedingASpill().image.writeTo(tmp.path("image.iso"));
    RunResult fromPipe = runThroughPipe(scratch.path(), tmp.path("image.iso"), tmp.path("pipe"));
    RunResult fromFile = isotest::runTool({"-f", tmp.path("image.iso"), "-x", "-o", tmp.path("file")});
    EXPECT_EQ(0, fromPipe.status) << fromPipe.err;
    EXPECT_EQ(fromFile.out, fromPipe.out);
    EXPECT_EQ(isotest::readTree(tmp.path("file")), isotest::readTree(tmp.path("pipe")));
    EXPECT_EQ(pattern(6 << 20, 'b'), isotest::readFile(tmp.path("pipe/BIG.BIN")));
    EXPECT_TRUE(entriesOf(scratch.path()).empty());
}

TEST(Pipe, TemporaryFileIsGoneAfterARunThatEndsInAnError) {
    TempDir tmp;
    TempDir scratch;
    BuiltImage built = imageNeedingASpill();
    built.image.truncate(uint64_t(built.layout.pathTableLba) * isotest::kBlockSize + 5);
    built.image.writeTo(tmp.path("image.iso"));
    RunResult r = runThroughPipe(scratch.path(), tmp.path("image.iso"), tmp.path("out"));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("The image ends inside its path table\n", r.err);
    EXPECT_TRUE(entriesOf(scratch.path()).empty());
}

// A file whose second section lies before its first can only be read by
// moving back, which a pipe cannot do once the extraction has passed it.
TEST(Pipe, RefusesABackwardMoveIntoDataItHasPassed) {
    TempDir tmp;
    BuiltImage built = isotest::buildImage({{"A.BIN;1", pattern(200 * isotest::kBlockSize, 'a')},
                                            {"B.BIN;1", pattern(isotest::kBlockSize, 'z'), 0x80},
                                            {"B.BIN;2", "tail"},
                                            {"C.BIN;1", "c"}});
    const uint32_t before = built.layout.fileLba.at("A.BIN;1") - 1;
    isotest::putBoth32(built.image.bytes(), built.layout.recordOffset.at("B.BIN;2") + 2, before);
    built.image.writeTo(tmp.path("image.iso"));

    RunResult fromPipe = isotest::runTool({"-s", "-x", "-o", tmp.path("pipe")}, StdinSource::pipe(tmp.path("image.iso")));
    EXPECT_EQ(1, fromPipe.status);
    EXPECT_EQ("The image needs a seekable input (-f): it refers back to byte " +
                  std::to_string(uint64_t(before) * isotest::kBlockSize) + "\n",
              fromPipe.err);
    EXPECT_EQ("/A.BIN\n/B.BIN\n", fromPipe.out);
    EXPECT_EQ(pattern(200 * isotest::kBlockSize, 'a'), isotest::readFile(tmp.path("pipe/A.BIN")));

    RunResult fromFile = isotest::runTool({"-f", tmp.path("image.iso"), "-x", "-o", tmp.path("file")});
    EXPECT_EQ(0, fromFile.status) << fromFile.err;
    EXPECT_EQ(pattern(isotest::kBlockSize, 'z') + built.image.bytes().substr(uint64_t(before) * isotest::kBlockSize, 4),
              isotest::readFile(tmp.path("file/B.BIN")));
    EXPECT_EQ("c", isotest::readFile(tmp.path("file/C.BIN")));
}

// ---- the bound on what a pipe keeps

// imageNeedingASpill() has its directories and path table past 6 MiB: a
// bound of 1 MiB is passed while the bytes are in memory, one of 5 MiB after
// they went to the temporary file.
struct KeepCase {
    const char* option;  // nullptr: the default bound
    bool refused;
    uint64_t bound;  // as the refusal names it
};

class PipeKeep : public ::testing::TestWithParam<KeepCase> {};

TEST_P(PipeKeep, EndsTheRunWhenTheMetadataLiesBeyondTheBound) {
    const KeepCase& c = GetParam();
    TempDir tmp;
    TempDir scratch;
    imageNeedingASpill().image.writeTo(tmp.path("image.iso"));
    std::vector<std::string> more;
    if (c.option)
        more.push_back(c.option);
    RunResult r = runThroughPipe(scratch.path(), tmp.path("image.iso"), tmp.path("out"), more);
    if (c.refused) {
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(keepRefusal(c.bound), r.err);
        EXPECT_EQ("", r.out);
    } else {
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("/BIG.BIN\n/DIR/SMALL.TXT\n", r.out);
        EXPECT_EQ(pattern(6 << 20, 'b'), isotest::readFile(tmp.path("out/BIG.BIN")));
    }
    EXPECT_TRUE(entriesOf(scratch.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Bounds, PipeKeep,
                         ::testing::Values(KeepCase{"--pipe-keep=0", true, 0}, KeepCase{"--pipe-keep=1M", true, 1 << 20},
                                           KeepCase{"--pipe-keep=5m", true, 5 << 20},
                                           KeepCase{"--pipe-keep=6291456", true, 6 << 20},
                                           KeepCase{"--pipe-keep=7M", false, 0},
                                           KeepCase{"--pipe-keep=7168k", false, 0},
                                           KeepCase{"--pipe-keep=1G", false, 0}, KeepCase{nullptr, false, 0}));

// Without a pipe nothing is kept, so the bound does not matter.
TEST(PipeKeepBound, DoesNotApplyToAFile) {
    TempDir tmp;
    imageNeedingASpill().image.writeTo(tmp.path("image.iso"));
    RunResult named = isotest::runTool({"--pipe-keep=1K", "-f", tmp.path("image.iso"), "-x", "-o", tmp.path("f")});
    RunResult redirected = isotest::runTool({"--pipe-keep=1K", "-s", "-x", "-o", tmp.path("s")},
                                            StdinSource::file(tmp.path("image.iso")));
    for (const RunResult& r : {named, redirected}) {
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("/BIG.BIN\n/DIR/SMALL.TXT\n", r.out);
    }
}

TEST(PipeKeepBound, RefusesASizeItCannotRead) {
    const std::string need =
        "The option --pipe-keep needs a size: --pipe-keep=SIZE, in bytes or with a K, M or G suffix\n";
    TempDir tmp;
    imageNeedingASpill().image.writeTo(tmp.path("image.iso"));
    for (const char* arg : {"--pipe-keep", "--pipe-keep=", "--pipe-keep=abc", "--pipe-keep=12X", "--pipe-keep=1MB",
                            "--pipe-keep=-1", "--pipe-keep= 1M", "--pipe-keep=18446744073709551616",
                            "--pipe-keep=17179869184G"}) {
        SCOPED_TRACE(arg);
        RunResult r = isotest::runTool({"-s", arg}, StdinSource::pipe(tmp.path("image.iso")));
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(need, r.err);
        EXPECT_EQ("", r.out);
    }
}

// A real image keeps its system area and metadata only, far below the
// default bound; a bound below that is refused with the same message.
TEST(PipeKeepBound, DefaultReadsARealXorrisoImage) {
    REQUIRE_TOOL("xorriso");
    TempDir tmp;
    for (int i = 0; i < 300; ++i)
        isotest::writeFile(tmp.path("src/dir" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".txt"),
                           pattern(size_t(i) * 37, char(i)));
    ASSERT_EQ("", isotest::makeXorrisoImage(tmp.path("src"), tmp.path("image.iso"), {"-R", "-J"}));
    RunResult fromPipe = runThroughPipe(tmp.path(), tmp.path("image.iso"), tmp.path("pipe"));
    RunResult fromFile = isotest::runTool({"-f", tmp.path("image.iso"), "-x", "-o", tmp.path("file")});
    EXPECT_EQ(0, fromPipe.status) << fromPipe.err;
    EXPECT_EQ(fromFile.out, fromPipe.out);
    EXPECT_EQ(isotest::readTree(tmp.path("file")), isotest::readTree(tmp.path("pipe")));

    RunResult refused = runThroughPipe(tmp.path(), tmp.path("image.iso"), tmp.path("low"), {"--pipe-keep=32K"});
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ(keepRefusal(32 << 10), refused.err);
}

// A directory near block 2^32 of a sparse image: from a pipe the run stops
// once it has kept the bound, long before the directory, and the temporary
// file goes with it; from a file the directory is read where it lies.
TEST(PipeKeepBound, StopsAtTheBoundOnADirectoryNearTheLastBlock) {
    TempDir tmp;
    TempDir scratch;
    BuiltImage built = isotest::buildImage({{"DIR/B.TXT;1", "b\n"}});
    const isotest::Layout& layout = built.layout;
    const uint32_t far = 0xfffffff0u;
    isotest::SparseImage sparse;
    sparse.put(0, built.image.bytes());
    std::string field;
    isotest::putBoth32(field, 0, far + 1);
    sparse.put(uint64_t(16) * isotest::kBlockSize + 80, field);
    isotest::putBoth32(field, 0, far);
    sparse.put(layout.recordOffset.at("DIR") + 2, field);
    std::string dir = built.image.block(layout.dirLba.at("DIR"));
    isotest::putBoth32(dir, 2, far);
    sparse.putBlock(far, dir);
    // The second path table record follows the root's 10 bytes.
    std::string le, be;
    isotest::putLE32(le, 0, far);
    isotest::putBE32(be, 0, far);
    sparse.put(uint64_t(layout.pathTableLba) * isotest::kBlockSize + 12, le);
    sparse.put(uint64_t(layout.mPathTableLba) * isotest::kBlockSize + 12, be);
    sparse.writeTo(tmp.path("image.iso"));

    RunResult fromFile = isotest::runTool({"-f", tmp.path("image.iso"), "-x", "-o", tmp.path("file")});
    EXPECT_EQ(0, fromFile.status) << fromFile.err;
    EXPECT_EQ("/DIR/B.TXT\n", fromFile.out);
    RunResult fromPipe = runThroughPipe(scratch.path(), tmp.path("image.iso"), tmp.path("pipe"), {"--pipe-keep=8M"});
    EXPECT_EQ(1, fromPipe.status);
    EXPECT_EQ(keepRefusal(8 << 20), fromPipe.err);
    EXPECT_TRUE(entriesOf(scratch.path()).empty());
}

// ---- reading a pipe to its end

// Many images carry data after their volume (an appended partition): a run
// that succeeded reads it too, so that the writer of the pipe is not killed.
TEST(PipeDrain, ReadsTheRestOfThePipeAfterASuccessfulRun) {
    TempDir tmp;
    BuiltImage built = isotest::buildImage({{"A.TXT;1", "a\n"}, {"DIR/B.BIN;1", pattern(100000, 'q')}});
    ASSERT_EQ(uint64_t(built.layout.volumeSpaceSize) * isotest::kBlockSize, built.image.size());
    built.image.put(built.image.size(), pattern(4 << 20, 't'));
    built.image.writeTo(tmp.path("image.iso"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-x", "-o", tmp.path("out")}, std::vector<std::string>{"-d", "-p", "-l"},
          std::vector<std::string>{}}) {
        SCOPED_TRACE(args.empty() ? "no switch" : args[0]);
        RunResult r = catIntoQuorvel(tmp.path("image.iso"), args);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
    }
    EXPECT_EQ(pattern(100000, 'q'), isotest::readFile(tmp.path("out/DIR/B.BIN")));
}

// memtest86+'s image, as Debian ships it, holds 826 of its 3,024 blocks in
// its volume.
TEST(PipeDrain, ReadsTheRestOfARealImageWithDataAfterItsVolume) {
    RunResult listing = isotest::runCommand({"dpkg", "-L", "memtest86+"});
    std::string iso;
    for (const std::string& line : isotest::splitLines(listing.out))
        if (iso.empty() && line.size() > 4 && line.compare(line.size() - 4, 4, ".iso") == 0)
            iso = line;
    if (listing.status != 0 || iso.empty())
        SKIP_FOR_MISSING("the memtest86+ package with its .iso is not installed");
    TempDir tmp;
    RunResult fromPipe = catIntoQuorvel(iso, {"-x", "-o", tmp.path("pipe")});
    RunResult fromFile = isotest::runTool({"-f", iso, "-x", "-o", tmp.path("file")});
    EXPECT_EQ(0, fromPipe.status) << fromPipe.err;
    EXPECT_EQ(0, fromFile.status) << fromFile.err;
    EXPECT_EQ(fromFile.out, fromPipe.out);
    EXPECT_EQ(isotest::readTree(tmp.path("file")), isotest::readTree(tmp.path("pipe")));
}

// A run that failed ends at once, even on a pipe that never ends.
TEST(PipeDrain, AFailedRunDoesNotReadTheRest) {
    TempDir tmp;
    BuiltImage built = isotest::buildImage({{"AB;1", "x"}, {"C.TXT;1", "c"}});
    isotest::putBytes(built.image.bytes(), built.layout.recordOffset.at("AB;1") + 33, "..");
    built.image.writeTo(tmp.path("image.iso"));
    RunResult r = isotest::runCommand(
        {"bash", "-c", "cat \"$1\" /dev/zero | \"$0\" -s -x -o \"$2\" >/dev/null; echo \"${PIPESTATUS[1]}\"",
         QUORVEL_BIN, tmp.path("image.iso"), tmp.path("out")},
        {}, "", 10);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ("1\n", r.out);
    EXPECT_EQ("c", isotest::readFile(tmp.path("out/C.TXT")));
}

}  // namespace
