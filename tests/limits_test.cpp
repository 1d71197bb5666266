// Extraction under tight limits: few descriptors (ulimit -n), little memory
// (ulimit -v) and a small disk full by space or by inodes. Whatever the
// limit, eight threads give what one thread gives: the same tree, path
// lines, messages and status, from a file and from a pipe; and each name
// of a hard-link set is a link of the others or named in a message, never
// a second copy of the data.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace isotest;

// 12 directories of 40 files, every seventh large enough to go to the
// threads whole, and every tenth hard-linked into the next directory.
struct LinkedTree {
    std::string src;
    std::vector<std::vector<std::string>> sets;  // paths of each hard-link set
};

LinkedTree makeLinkedTree(const std::string& src) {
    LinkedTree t{src, {}};
    std::mt19937 random(7);
    const int DIRECTORIES = 12, FILES = 40;
    for (int d = 0; d < DIRECTORIES; ++d)
        fs::create_directories(src + "/d" + std::to_string(d) + "/sub" + std::to_string(d % 3));
    for (int d = 0; d < DIRECTORIES; ++d) {
        std::string dir = "d" + std::to_string(d) + "/sub" + std::to_string(d % 3);
        for (int f = 0; f < FILES; ++f) {
            size_t size = f % 7 == 0 ? size_t(300000 + random() % 400000) : size_t(random() % 5000);
            std::string data(size, '\0');
            for (char& c : data) c = char(random());
            std::string path = dir + "/f" + std::to_string(f);
            writeFile(src + "/" + path, data);
            // Links and FIFOs are finished in a private directory, which
            // must cost no descriptor between them.
            if (f % 13 == 0) {
                fs::create_symlink("f" + std::to_string(f), src + "/" + dir + "/link" + std::to_string(f));
                EXPECT_EQ(0, mkfifo((src + "/" + dir + "/fifo" + std::to_string(f)).c_str(), 0640));
            }
            if (f % 10 == 0) {
                std::string other = "d" + std::to_string((d + 1) % DIRECTORIES) + "/link" + std::to_string(d) + "_" +
                                    std::to_string(f);
                fs::create_hard_link(src + "/" + path, src + "/" + other);
                t.sets.push_back({path, other});
            }
        }
    }
    return t;
}

// The tree as compared across runs: each regular file's data and link count
// (with --preserve the modes and times are those of the image in both).
std::map<std::string, std::string> treeWithLinks(const std::string& root) {
    std::map<std::string, std::string> tree = readTree(root);
    for (auto& [path, value] : tree) {
        struct stat st;
        if (lstat((root + "/" + path).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            value += "#" + std::to_string(st.st_nlink);
    }
    return tree;
}

struct Limit {
    const char* label;
    std::string shell;    // run before the tool, in the shell that starts it
    const char* mount;    // tmpfs options for the output, or null
    bool oneThreadSucceeds;
};

void PrintTo(const Limit& limit, std::ostream* os) { *os << limit.label; }

std::string describe(const ::testing::TestParamInfo<Limit>& info) { return testNameOf(info.param.label); }

class Limits : public ::testing::TestWithParam<Limit> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        tree_ = new LinkedTree(makeLinkedTree(dir_->path("src")));
        imageError_ = makeGenisoImage(tree_->src, dir_->path("linked.iso"), {"-R"});
    }
    static void TearDownTestSuite() {
        delete tree_;
        delete dir_;
    }

    struct Outcome {
        RunResult run;
        std::map<std::string, std::string> tree;
    };

    // One run, in `out` (a fresh tmpfs there when the limit asks for one).
    Outcome extract(const Limit& limit, bool pipe, int jobs, const std::string& out) {
        fs::create_directories(out);
        if (limit.mount != nullptr) {
            EXPECT_EQ(0, mount("tmpfs", out.c_str(), "tmpfs", 0, limit.mount)) << strerror(errno);
        }
        std::string image = dir_->path("linked.iso");
        std::string tool = std::string(QUORVEL_BIN) + (pipe ? " -s" : " -f '" + image + "'") + " -x -o '" + out +
                           "/x' --names=rockridge --preserve --pipe-keep=1M --jobs=" + std::to_string(jobs);
        std::string script = limit.shell + "; " + (pipe ? "cat '" + image + "' | " : "") + "exec " + tool;
        Outcome o;
        o.run = runCommand({"sh", "-c", script});
        o.tree = treeWithLinks(out + "/x");
        if (limit.mount != nullptr)
            umount(out.c_str());
        return o;
    }

    // Each name of a set that no message names is one file with the others.
    static void expectLinksOrNamed(const std::string& root, const std::string& err) {
        for (const std::vector<std::string>& set : tree_->sets) {
            std::set<ino_t> inodes;
            for (const std::string& path : set) {
                if (err.find("/" + path + ",") != std::string::npos || err.find("/" + path + "\n") != std::string::npos ||
                    err.find("/" + path + ":") != std::string::npos)
                    continue;
                struct stat st;
                if (lstat((root + "/" + path).c_str(), &st) == 0)
                    inodes.insert(st.st_ino);
            }
            EXPECT_LE(inodes.size(), 1u) << set[0] << "\n" << err;
        }
    }

    static TempDir* dir_;
    static LinkedTree* tree_;
    static std::string imageError_;
};

TempDir* Limits::dir_ = nullptr;
LinkedTree* Limits::tree_ = nullptr;
std::string Limits::imageError_;

TEST_P(Limits, EightThreadsGiveWhatOneGives) {
    REQUIRE_TOOL("genisoimage");
    const Limit& limit = GetParam();
    if (limit.mount != nullptr)
        REQUIRE_ROOT("mounting a small file system needs root");
    ASSERT_EQ("", imageError_);
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
        TempDir out;
        Outcome one = extract(limit, pipe, 1, out.path("one"));
        Outcome eight = extract(limit, pipe, 8, out.path("eight"));
        EXPECT_EQ(one.run.status, eight.run.status);
        EXPECT_EQ(one.run.out, eight.run.out);
        EXPECT_EQ(one.run.err, eight.run.err);
        EXPECT_TRUE(one.tree == eight.tree);
        EXPECT_EQ(std::string::npos, one.run.err.find("seekable")) << one.run.err;
        if (limit.oneThreadSucceeds) {
            EXPECT_EQ(0, one.run.status) << one.run.err;
        }
        if (limit.mount == nullptr)
            expectLinksOrNamed(out.path("one/x"), one.run.err);
    }
}

// The sanitizers' runtimes need descriptors and address space of their own,
// more than these limits leave.
std::vector<Limit> limits() {
    std::vector<Limit> all = {{"full disk", "true", "size=3m", false}, {"no inodes left", "true", "nr_inodes=200", false}};
#ifndef QUORVEL_SANITIZED
    for (int n : {8, 9, 12, 32})
        all.push_back({n == 8 ? "descriptors 8" : n == 9 ? "descriptors 9" : n == 12 ? "descriptors 12" : "descriptors 32",
                       "ulimit -n " + std::to_string(n), nullptr, true});
    all.push_back({"memory 16 MB", "ulimit -v 16000", nullptr, true});
    all.push_back({"memory 40 MB", "ulimit -v 40000", nullptr, true});
#endif
    return all;
}

INSTANTIATE_TEST_SUITE_P(Tight, Limits, ::testing::ValuesIn(limits()), describe);

}  // namespace
