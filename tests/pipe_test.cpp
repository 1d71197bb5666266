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

RunResult runThroughPipe(const std::string& tmpdir, const std::string& iso, const std::string& out) {
    return isotest::runCommand({"env", "TMPDIR=" + tmpdir, QUORVEL_BIN, "-s", "-x", "-o", out},
                               StdinSource::pipe(iso));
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

}  // namespace
