// Extraction on several threads gives what one thread gives: the same tree
// byte for byte, the same path lines in the same order, the same messages
// in the same order and the same status, on real images and on images with
// files that fail, overlap, or run past the end of the input.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

#include <algorithm>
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

using Tree = std::map<std::string, std::string>;

// Every entry below `root` with its mode and modification time; a time of
// the last hour is one the run did not restore, and stands as "now".
Tree attributesBelow(const std::string& root) {
    Tree all;
    const time_t recent = ::time(nullptr) - 3600;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) != 0)
            continue;
        const std::string when = st.st_mtim.tv_sec > recent ? "now"
                                                             : std::to_string(st.st_mtim.tv_sec) + "." +
                                                                   std::to_string(st.st_mtim.tv_nsec);
        all[e.path().string().substr(root.size())] = std::to_string(st.st_mode) + " " + when;
    }
    return all;
}

// The paths where two trees differ, a few of them: a whole tree in a
// failure message is too long to read.
std::string differences(const Tree& a, const Tree& b) {
    std::string paths;
    int shown = 0;
    for (const auto& [path, bytes] : a) {
        auto there = b.find(path);
        if ((there == b.end() || there->second != bytes) && shown++ < 10)
            paths += (there == b.end() ? "only in the first: " : "differs: ") + path + "\n";
    }
    for (const auto& entry : b)
        if (a.count(entry.first) == 0 && shown++ < 10)
            paths += "only in the second: " + entry.first + "\n";
    return paths;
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

// Small files of several directories, with a name given twice in one
// directory whose second record's data comes after another directory's (the
// later record's file replaces the earlier's, as in order, although the
// first has many files before it), a directory where a file goes and a FIFO
// where another goes.
void smallFilesInTheWay(const TempDir&, const std::string& iso) {
    std::vector<isotest::TreeFile> files;
    for (int i = 0; i < 200; ++i)
        files.push_back({"D1/A" + std::to_string(i) + ".BIN;1", bytesOf(size_t(i) * 17, 'a')});
    files.push_back({"D1/TWICE.BIN;1", bytesOf(5000, 'x')});
    files.push_back({"D1/TWICE.BIN;2", "moved"});
    for (int i = 0; i < 120; ++i)
        files.push_back({"D" + std::to_string(i % 4) + "/F" + std::to_string(i) + ".BIN;1",
                         bytesOf(size_t(i) * 331 % 9000, char(i))});
    files.push_back({"ZZ/CARRIER.BIN;1", bytesOf(3000, 'y')});
    files.push_back({"ZZ/Z1.BIN;1", bytesOf(700, '1')});
    files.push_back({"ZZ/Z2.BIN;1", bytesOf(900, '2')});
    BuiltImage built = isotest::buildImage(files);
    std::string& bytes = built.image.bytes();
    const size_t twice = built.layout.recordOffset.at("D1/TWICE.BIN;2");
    const size_t carrier = built.layout.recordOffset.at("ZZ/CARRIER.BIN;1");
    isotest::putBoth32(bytes, twice + 2, built.layout.fileLba.at("ZZ/CARRIER.BIN;1"));
    isotest::putBoth32(bytes, twice + 10, 3000);
    isotest::putBoth32(bytes, carrier + 10, 0);
    built.image.writeTo(iso);
}

// A large file in two sections, the second before the first, further back
// than a pipe can go after a file of 3 MiB: the run ends inside it.
void sectionBehind(const TempDir&, const std::string& iso) {
    BuiltImage built = isotest::buildImage({{"A.BIN;1", bytesOf(4096, 'a')},
                                            {"B.BIN;1", bytesOf(3 << 20, 'b')},
                                            {"M.BIN;1", bytesOf(300000, 'm'), 0x80},
                                            {"M.BIN;2", "x"}});
    std::string& bytes = built.image.bytes();
    const size_t second = built.layout.recordOffset.at("M.BIN;2");
    isotest::putBoth32(bytes, second + 2, built.layout.fileLba.at("A.BIN;1"));
    isotest::putBoth32(bytes, second + 10, 4096);
    isotest::putBoth32(bytes, built.layout.recordOffset.at("A.BIN;1") + 10, 0);
    built.image.writeTo(iso);
}

// Gives the directory `dir` the name `to`, of the same length, in its record
// and in both path tables.
void renameDirectory(BuiltImage& built, const std::string& dir, const std::string& to) {
    std::string& bytes = built.image.bytes();
    bytes.replace(built.layout.recordOffset.at(dir) + 33, to.size(), to);
    for (uint32_t lba : {built.layout.pathTableLba, built.layout.mPathTableLba}) {
        size_t offset = size_t(lba) * kBlockSize;
        for (const std::string& name : built.layout.pathTableOrder) {
            const uint8_t length = uint8_t(bytes[offset]);
            if (name == dir)
                bytes.replace(offset + 8, to.size(), to);
            offset += 8 + length + length % 2;
        }
    }
}

// Two directories R and P both named P, so that each P/Dk is given by two
// records, whose dates differ; another directory's children come between.
void twoRecordsOnePath(const TempDir&, const std::string& iso) {
    std::vector<isotest::TreeFile> files{{"Q/Z/G.BIN;1", "q"}};
    for (int k = 0; k < 40; ++k) {
        files.push_back({"P/D" + std::to_string(k) + "/F.BIN;1", "p"});
        files.push_back({"R/D" + std::to_string(k) + "/H.BIN;1", "r"});
    }
    BuiltImage built = isotest::buildImage(files);
    for (int k = 0; k < 40; ++k) {
        const std::string name = "D" + std::to_string(k);
        built.image.bytes()[size_t(built.layout.dirLba.at("P/" + name)) * kBlockSize + 18] = 90;
        built.image.bytes()[size_t(built.layout.dirLba.at("R/" + name)) * kBlockSize + 18] = 100;
    }
    renameDirectory(built, "R", "P");
    built.image.writeTo(iso);
}

void putInTheWay(const std::string& out) {
    fs::create_directories(out + "/ZZ/Z1.BIN");
    ASSERT_EQ(0, ::mkfifo((out + "/ZZ/Z2.BIN").c_str(), 0644));
}

void realTree(const TempDir& tmp, const std::string& iso) {
    const std::string src = tmp.path("src");
    for (int i = 0; i < 60; ++i)
        isotest::writeFile(src + "/dir" + std::to_string(i % 5) + "/file" + std::to_string(i) + ".dat",
                           bytesOf(size_t(i) * 7919 % 300000, char(i)));
    // Directories of several depths and modes, some empty.
    for (int i = 0; i < 40; ++i)
        fs::create_directories(src + "/dir" + std::to_string(i % 3) + "/sub" + std::to_string(i % 7) + "/deep" +
                               std::to_string(i));
    isotest::writeFile(src + "/dir1/sub1/deep1/inside.txt", "inside\n");
    fs::permissions(src + "/dir2/sub2", fs::perms(0750));
    fs::permissions(src + "/dir1/sub1/deep1", fs::perms(0700));
    isotest::writeFile(src + "/huge.bin", bytesOf(9 << 20, 'h'));
    fs::create_hard_link(src + "/huge.bin", src + "/dir0/huge-link.bin");
    fs::create_symlink("huge.bin", src + "/link");
    ASSERT_EQ("", isotest::makeXorrisoImage(src, iso, {"-R", "-J"}));
}

// The same kind of tree in the UDF names of a bridge image, hard links too.
void realUdfTree(const TempDir& tmp, const std::string& iso) {
    const std::string src = tmp.path("src");
    for (int i = 0; i < 60; ++i)
        isotest::writeFile(src + "/dir" + std::to_string(i % 5) + "/file" + std::to_string(i) + ".dat",
                           bytesOf(size_t(i) * 7919 % 300000, char(i)));
    fs::create_directories(src + "/empty/deeper");
    isotest::writeFile(src + "/big.bin", bytesOf(3 << 20, 'u'));
    fs::create_hard_link(src + "/big.bin", src + "/dir1/big-link.bin");
    ASSERT_EQ("", isotest::makeGenisoImage(src, iso, {"-R", "-udf"}));
}

class Jobs : public ::testing::TestWithParam<Case> {};

TEST_P(Jobs, SeveralThreadsGiveWhatOneGives) {
    const Case& c = GetParam();
    if (c.make == realTree && !isotest::haveTool("xorriso"))
        SKIP_FOR_MISSING("xorriso is not installed");
    if (c.make == realUdfTree && !isotest::haveTool("genisoimage"))
        SKIP_FOR_MISSING("genisoimage is not installed");
    TempDir tmp;
    const std::string iso = tmp.path("image.iso");
    c.make(tmp, iso);
    if (::testing::Test::HasFatalFailure())
        return;
    // From a file the threads read the image; from a pipe this thread reads
    // it and they write.
    for (bool fromPipe : {false, true}) {
        SCOPED_TRACE(fromPipe ? "from a pipe" : "from a file");
        const std::string from = fromPipe ? "pipe" : "file";
        std::vector<RunResult> runs;
        for (const char* jobs : {"--jobs=1", "--jobs=4", "--jobs=8"}) {
            const std::string out = tmp.path("out-" + from + jobs);
            fs::create_directories(out);
            if (c.make == troubles)
                fs::create_directories(out + "/E.BIN");
            if (c.make == smallFilesInTheWay)
                putInTheWay(out);
            Args args = fromPipe ? Args{"-s"} : Args{"-f", iso};
            args.insert(args.end(), {"-x", "-o", out, jobs});
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            runs.push_back(isotest::runTool(args, fromPipe ? isotest::StdinSource::pipe(iso) : isotest::StdinSource{}));
            EXPECT_EQ(runs[0].status, runs.back().status) << jobs;
            EXPECT_EQ(runs[0].out, runs.back().out) << jobs;
            EXPECT_EQ(runs[0].err, runs.back().err) << jobs;
            EXPECT_EQ("", differences(isotest::readTree(tmp.path("out-" + from + "--jobs=1")), isotest::readTree(out)))
                << jobs;
            if (std::find(c.extra.begin(), c.extra.end(), "--preserve") != c.extra.end()) {
                EXPECT_EQ("", differences(attributesBelow(tmp.path("out-" + from + "--jobs=1")), attributesBelow(out)))
                    << jobs;
            }
        }
        if (c.make == troubles) {
            EXPECT_EQ(1, runs[0].status);
            EXPECT_NE(std::string::npos, runs[0].err.find("The image ends inside the data of /Z.BIN")) << runs[0].err;
            EXPECT_NE(std::string::npos, runs[0].err.find("Cannot create /E.BIN")) << runs[0].err;
            // The file the input ends inside keeps the time it was written at.
            for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
                struct stat st;
                ASSERT_EQ(0, ::stat(tmp.path("out-" + from + jobs + "/Z.BIN").c_str(), &st));
                EXPECT_GT(st.st_mtime, ::time(nullptr) - 3600) << jobs;
            }
        }
        if (c.make == sectionBehind && fromPipe) {
            EXPECT_EQ(1, runs[0].status);
            EXPECT_NE(std::string::npos, runs[0].err.find("needs a seekable input")) << runs[0].err;
        }
        if (c.make == smallFilesInTheWay) {
            EXPECT_EQ("Cannot create /ZZ/Z1.BIN: Is a directory\n", runs[0].err);
            EXPECT_EQ(bytesOf(3000, 'y'), isotest::readFile(tmp.path("out-" + from + "--jobs=8/D1/TWICE.BIN")));
            EXPECT_EQ(bytesOf(900, '2'), isotest::readFile(tmp.path("out-" + from + "--jobs=8/ZZ/Z2.BIN")));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, Jobs,
                         ::testing::Values(Case{"many files and a large one", manyFiles, {}},
                                           Case{"files that fail", troubles, {}},
                                           Case{"files that fail, with attributes", troubles,
                                                {"--names=auto", "--preserve"}},
                                           Case{"small files in the way", smallFilesInTheWay, {}},
                                           Case{"a section behind the pipe", sectionBehind, {"--preserve"}},
                                           Case{"two records of one directory path", twoRecordsOnePath,
                                                {"--preserve"}},
                                           Case{"a real tree with links", realTree, {"--names=auto", "--preserve"}},
                                           Case{"a real tree in ISO names", realTree, {}},
                                           Case{"a real tree in UDF names", realUdfTree,
                                                {"--names=udf", "--preserve"}}),
                         [](const ::testing::TestParamInfo<Case>& info) { return isotest::testNameOf(info.param.label); });

TEST(JobsOption, BadValuesAreRefused) {
    for (const char* bad : {"--jobs", "--jobs=", "--jobs=0", "--jobs=65", "--jobs=x", "--jobs=2K"}) {
        const RunResult r = isotest::runTool({"-f", "/nonexistent.iso", bad});
        EXPECT_EQ(1, r.status) << bad;
        EXPECT_EQ("The option --jobs needs a number of threads from 1 to 64: --jobs=N\n", r.err) << bad;
    }
}

// A disk that fills up in the middle, of space or of inodes, with large
// files or with small ones in many directories: the same files fail, the
// same directories are made (or end the run), and the files before are
// whole, whatever the threads, from a file or from a pipe.
struct FullDisk {
    const char* label;
    const char* mountOptions;
    std::vector<isotest::TreeFile> (*files)();  // built when the case runs, not at registration
    const char* expected;  // in the messages of every run
    int status = 1;
};

void PrintTo(const FullDisk& c, std::ostream* os) { *os << c.label; }

std::vector<isotest::TreeFile> largeFiles() {
    std::vector<isotest::TreeFile> files;
    for (int i = 0; i < 8; ++i)
        files.push_back({"F" + std::to_string(i) + ".BIN;1", bytesOf(300000 + size_t(i) * 1000, char('a' + i))});
    return files;
}

// A large file that a later record of its name replaces while it may still
// be being written, then files that need the space or the inode it held:
// the later record in two sections, or whole and followed by other files.
std::vector<isotest::TreeFile> replacedLargeFileBySections() {
    return {{"X.BIN;1", bytesOf(32 << 20, 'x')},
            {"X.BIN;2", bytesOf(100000, '2'), 0x80},
            {"X.BIN;3", bytesOf(100000, '3')}};
}

std::vector<isotest::TreeFile> replacedLargeFileThenOthers() {
    return {{"X.BIN;1", bytesOf(32 << 20, 'x')},
            {"X.BIN;2", bytesOf(1000, '2')},
            {"Y.BIN;1", bytesOf(300000, 'y')},
            {"D/F.BIN;1", bytesOf(1000, 'f')}};
}

std::vector<isotest::TreeFile> smallFilesInDirectories() {
    std::vector<isotest::TreeFile> files;
    for (int i = 0; i < 400; ++i)
        files.push_back({"D" + std::to_string(i / 25) + "/S" + std::to_string(i % 3) + "/F" + std::to_string(i) +
                             ".BIN;1",
                         bytesOf(1000 + size_t(i) * 97 % 7000, char(i))});
    return files;
}

class JobsFullDisk : public ::testing::TestWithParam<FullDisk> {};

TEST_P(JobsFullDisk, FailsAtTheSameFilesAsOneThread) {
    REQUIRE_ROOT("cannot mount a tmpfs");
    const FullDisk& c = GetParam();
    TempDir tmp;
    const std::string iso = tmp.path("image.iso");
    isotest::buildImage(c.files()).image.writeTo(iso);
    for (bool fromPipe : {false, true}) {
        SCOPED_TRACE(fromPipe ? "from a pipe" : "from a file");
        std::vector<RunResult> runs;
        std::vector<Tree> trees;
        for (const char* jobs : {"--jobs=1", "--jobs=8", "--jobs=3"}) {
            const std::string mnt = tmp.path(std::string("mnt") + jobs + (fromPipe ? "pipe" : "file"));
            fs::create_directories(mnt);
            ASSERT_EQ(0, ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, c.mountOptions)) << "mount";
            Args args = fromPipe ? Args{"-s"} : Args{"-f", iso};
            args.insert(args.end(), {"-x", "-o", mnt + "/out", jobs});
            runs.push_back(isotest::runTool(args, fromPipe ? isotest::StdinSource::pipe(iso) : isotest::StdinSource{}));
            trees.push_back(isotest::readTree(mnt + "/out"));
            ::umount2(mnt.c_str(), MNT_DETACH);
            EXPECT_EQ(c.status, runs.back().status) << jobs;
            EXPECT_NE(std::string::npos, runs.back().err.find(c.expected)) << jobs << "\n" << runs.back().err;
            EXPECT_EQ(runs[0].out, runs.back().out) << jobs;
            EXPECT_EQ(runs[0].err, runs.back().err) << jobs;
            EXPECT_EQ("", differences(trees[0], trees.back())) << jobs;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Disks, JobsFullDisk,
    ::testing::Values(FullDisk{"large files, no space", "size=1200k", largeFiles, "Cannot write /F"},
                      FullDisk{"small files, no space", "size=900k", smallFilesInDirectories, "Cannot write /D"},
                      FullDisk{"small files, no inodes", "nr_inodes=200", smallFilesInDirectories,
                               "Cannot create directory\n/D"},
                      FullDisk{"a replaced large file, space for what replaces it", "size=32900k",
                               replacedLargeFileBySections, "", 0},
                      FullDisk{"a replaced large file, no inodes for the directory", "nr_inodes=4",
                               replacedLargeFileThenOthers, "Cannot create directory\n/D"},
                      FullDisk{"a replaced large file, no inodes for the last file", "nr_inodes=5",
                               replacedLargeFileThenOthers, "Cannot create /D/F.BIN"}),
    [](const ::testing::TestParamInfo<FullDisk>& info) { return isotest::testNameOf(info.param.label); });

// Under a limit of descriptors, the files and directories the threads hold
// open never make a file, a directory or its attributes fail where one
// thread does not fail: with room for one thread, or just about.
struct FewDescriptors {
    const char* label;
    std::vector<isotest::TreeFile> (*files)();
    const char* limit;
    Args extra;
    bool roomForOne;  // one thread makes everything
};

void PrintTo(const FewDescriptors& c, std::ostream* os) { *os << c.label; }

std::vector<isotest::TreeFile> largeFilesAndDirectories() {
    std::vector<isotest::TreeFile> files;
    for (int i = 0; i < 40; ++i)
        files.push_back({"F" + std::to_string(10 + i) + ".BIN;1", bytesOf(300000, char(i))});
    for (int i = 0; i < 20; ++i)
        files.push_back({"A/B/C/G" + std::to_string(10 + i) + ".BIN;1", bytesOf(300000, char(i))});
    files.push_back({"A/B/C/SMALL.BIN;1", "s"});
    files.push_back({"A/X/Y/SMALL.BIN;1", "t"});
    return files;
}

std::vector<isotest::TreeFile> deepDirectories() {
    std::vector<isotest::TreeFile> files;
    for (int i = 0; i < 20; ++i)
        files.push_back({"A/B/C/D/E/F/G/H/G" + std::to_string(10 + i) + ".BIN;1", bytesOf(300000, char(i))});
    files.push_back({"A/B/C/D/E/F/G/I/J/K.BIN;1", "k"});
    return files;
}

class JobsFewDescriptors : public ::testing::TestWithParam<FewDescriptors> {};

TEST_P(JobsFewDescriptors, FailNothingOneThreadMakes) {
#ifdef QUORVEL_SANITIZED
    SKIP_ON_PURPOSE("a sanitizer's runtime needs descriptors of its own below this limit: skipping");
#endif
    REQUIRE_TOOL("prlimit");
    const FewDescriptors& c = GetParam();
    TempDir tmp;
    const std::string iso = tmp.path("image.iso");
    isotest::buildImage(c.files()).image.writeTo(iso);
    for (bool fromPipe : {false, true}) {
        SCOPED_TRACE(fromPipe ? "from a pipe" : "from a file");
        std::vector<RunResult> runs;
        for (const char* jobs : {"--jobs=1", "--jobs=8", "--jobs=3"}) {
            const std::string out = tmp.path(std::string("out") + jobs + (fromPipe ? "pipe" : "file"));
            fs::create_directories(out);
            Args args{"prlimit", std::string("--nofile=") + c.limit + ":" + c.limit, "--", QUORVEL_BIN};
            if (fromPipe)
                args.push_back("-s");
            else
                args.insert(args.end(), {"-f", iso});
            args.insert(args.end(), {"-x", "-o", out, jobs});
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            runs.push_back(
                isotest::runCommand(args, fromPipe ? isotest::StdinSource::pipe(iso) : isotest::StdinSource{}));
            if (c.roomForOne) {
                EXPECT_EQ(0, runs.back().status) << jobs << "\n" << runs.back().err;
                EXPECT_EQ("", runs.back().err) << jobs;
            }
            EXPECT_EQ(runs[0].status, runs.back().status) << jobs;
            EXPECT_EQ(runs[0].out, runs.back().out) << jobs;
            EXPECT_EQ(runs[0].err, runs.back().err) << jobs;
            const std::string first = tmp.path(std::string("out--jobs=1") + (fromPipe ? "pipe" : "file"));
            EXPECT_EQ("", differences(isotest::readTree(first), isotest::readTree(out))) << jobs;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, JobsFewDescriptors,
    ::testing::Values(FewDescriptors{"large files", largeFilesAndDirectories, "12", {}, true},
                      FewDescriptors{"deep directories at the limit", deepDirectories, "14", {"--preserve"}, false},
                      FewDescriptors{"deep directories near the limit", deepDirectories, "15", {"--preserve"}, false}),
    [](const ::testing::TestParamInfo<FewDescriptors>& info) { return isotest::testNameOf(info.param.label); });

}  // namespace
