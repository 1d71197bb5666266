// Extraction on several threads gives what one thread gives: the same tree
// byte for byte, the same path lines in the same order, the same messages
// in the same order and the same status, on real images and on images with
// files that fail, overlap, or run past the end of the input.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "isobuilder.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

using isotest::BuiltImage;
using isotest::RunResult;
using isotest::TempDir;
using isotest::kBlockSize;

using Args = std::vector<std::string>;

std::string bytesOf(size_t n, char seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = char(seed + i * 13 % 29);
    return s;
}

struct Case {
    const char* label;
    void (*make)(const TempDir& tmp, const std::string& iso);
    Args extra;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

void manyFiles(const TempDir&, const std::string& iso) {
    std::vector<isotest::TreeFile> files;
    for (int i = 0; i < 300; ++i)
        files.push_back({"D" + std::to_string(i % 7) + "/F" + std::to_string(1000 + i) + ".BIN;1",
                         bytesOf(size_t(i) * 997 % 150000, char(i))});
    files.push_back({"BIG.BIN;1", bytesOf(3 << 20, 'g')});
    isotest::buildImage(files).image.writeTo(iso);
}

// Unsafe names, overlapping data, a file that cannot be created, and a last
// file that runs past the end of the input.
void troubles(const TempDir&, const std::string& iso) {
    BuiltImage built = isotest::buildImage({{"A.BIN;1", bytesOf(100000, 'a')},
                                            {"B.BIN;1", "b"},
                                            {"C/..;1", "up"},
                                            {"D.BIN;1", bytesOf(70000, 'd')},
                                            {"E.BIN;1", bytesOf(5000, 'e')},
                                            {"Z.BIN;1", bytesOf(9000, 'z')}});
    std::string& bytes = built.image.bytes();
    isotest::putBoth32(bytes, built.layout.recordOffset.at("B.BIN;1") + 2, built.layout.fileLba.at("A.BIN;1") + 2);
    isotest::putBoth32(bytes, built.layout.recordOffset.at("B.BIN;1") + 10, 4096);
    isotest::putBoth32(bytes, built.layout.recordOffset.at("Z.BIN;1") + 10, 1 << 20);
    built.image.writeTo(iso);
}

void realTree(const TempDir& tmp, const std::string& iso) {
    const std::string src = tmp.path("src");
    for (int i = 0; i < 60; ++i)
        isotest::writeFile(src + "/dir" + std::to_string(i % 5) + "/file" + std::to_string(i) + ".dat",
                           bytesOf(size_t(i) * 7919 % 300000, char(i)));
    isotest::writeFile(src + "/huge.bin", bytesOf(9 << 20, 'h'));
    fs::create_hard_link(src + "/huge.bin", src + "/dir0/huge-link.bin");
    fs::create_symlink("huge.bin", src + "/link");
    ASSERT_EQ("", isotest::makeXorrisoImage(src, iso, {"-R", "-J"}));
}

class Jobs : public ::testing::TestWithParam<Case> {};

TEST_P(Jobs, SeveralThreadsGiveWhatOneGives) {
    const Case& c = GetParam();
    if (c.make == realTree && !isotest::haveTool("xorriso"))
        GTEST_SKIP() << "xorriso is not installed: skipping";
    TempDir tmp;
    const std::string iso = tmp.path("image.iso");
    c.make(tmp, iso);
    if (::testing::Test::HasFatalFailure())
        return;
    std::vector<RunResult> runs;
    for (const char* jobs : {"--jobs=1", "--jobs=4", "--jobs=8"}) {
        const std::string out = tmp.path(std::string("out") + jobs);
        fs::create_directories(out);
        if (c.make == troubles)
            fs::create_directories(out + "/E.BIN");
        Args args = {"-f", iso, "-x", "-o", out, jobs};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        runs.push_back(isotest::runTool(args));
        EXPECT_EQ(runs[0].status, runs.back().status) << jobs;
        EXPECT_EQ(runs[0].out, runs.back().out) << jobs;
        EXPECT_EQ(runs[0].err, runs.back().err) << jobs;
        EXPECT_EQ(isotest::readTree(tmp.path("out--jobs=1")), isotest::readTree(out)) << jobs;
    }
    if (c.make == troubles) {
        EXPECT_EQ(1, runs[0].status);
        EXPECT_NE(std::string::npos, runs[0].err.find("The image ends inside the data of /Z.BIN")) << runs[0].err;
        EXPECT_NE(std::string::npos, runs[0].err.find("Cannot create /E.BIN")) << runs[0].err;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, Jobs,
                         ::testing::Values(Case{"many files and a large one", manyFiles, {}},
                                           Case{"files that fail", troubles, {}},
                                           Case{"a real tree with links", realTree, {"--names=auto", "--preserve"}},
                                           Case{"a real tree in ISO names", realTree, {}}),
                         [](const ::testing::TestParamInfo<Case>& info) { return isotest::testNameOf(info.param.label); });

TEST(JobsOption, BadValuesAreRefused) {
    for (const char* bad : {"--jobs", "--jobs=", "--jobs=0", "--jobs=65", "--jobs=x", "--jobs=2K"}) {
        const RunResult r = isotest::runTool({"-f", "/nonexistent.iso", bad});
        EXPECT_EQ(1, r.status) << bad;
        EXPECT_EQ("The option --jobs needs a number of threads from 1 to 64: --jobs=N\n", r.err) << bad;
    }
}

// A disk that fills up in the middle: the same file fails, and the files
// before it are whole and the ones after it empty, whatever the threads.
TEST(JobsFullDisk, FailsAtTheSameFileAsOneThread) {
    if (geteuid() != 0)
        GTEST_SKIP() << "not running as root: cannot mount a tmpfs, skipping";
    TempDir tmp;
    std::vector<isotest::TreeFile> files;
    for (int i = 0; i < 8; ++i)
        files.push_back({"F" + std::to_string(i) + ".BIN;1", bytesOf(300000 + size_t(i) * 1000, char('a' + i))});
    isotest::buildImage(files).image.writeTo(tmp.path("image.iso"));
    std::vector<RunResult> runs;
    std::vector<std::map<std::string, std::string>> trees;
    for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
        const std::string mnt = tmp.path(std::string("mnt") + jobs);
        fs::create_directories(mnt);
        ASSERT_EQ(0, ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1200k")) << "mount";
        runs.push_back(isotest::runTool({"-f", tmp.path("image.iso"), "-x", "-o", mnt + "/out", jobs}));
        trees.push_back(isotest::readTree(mnt + "/out"));
        ::umount2(mnt.c_str(), MNT_DETACH);
    }
    EXPECT_EQ(1, runs[0].status);
    EXPECT_NE(std::string::npos, runs[0].err.find("Cannot write /F")) << runs[0].err;
    EXPECT_EQ(runs[0].status, runs[1].status);
    EXPECT_EQ(runs[0].out, runs[1].out);
    EXPECT_EQ(runs[0].err, runs[1].err);
    EXPECT_EQ(trees[0], trees[1]);
}

}  // namespace
