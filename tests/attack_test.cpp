// Extraction as an attacker drives it: tight limits, hostile layouts and an
// output tree that changes under the run. Each case here once left something
// behind, changed something outside the output directory, or gave another
// result on another thread count or another run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace isotest;

// The names below `root` that a run's private directories take.
std::vector<std::string> privateDirectoriesLeft(const std::string& root) {
    std::vector<std::string> left;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().rfind(".quorvel-staging-", 0) == 0)
            left.push_back(it->path().string());
    return left;
}

#ifndef QUORVEL_SANITIZED
// Symbolic links at the root and one level down, which --preserve makes in a
// private directory. With a descriptor limit that lets the run make that
// directory but not open it (5 from a pipe: the standard three, the root
// and the entry's directory; 6 from a file, which holds the image too), the
// directory was left behind under another random name for each of its 16
// tries, so that the tree differed from run to run. Whatever the limit, no
// private directory stays, and eight threads give what one gives.
TEST(AttackFewDescriptors, PreserveLeavesNoPrivateDirectoryBehind) {
    REQUIRE_TOOL("genisoimage");
    TempDir tmp;
    const std::string src = tmp.path("src");
    fs::create_directories(src + "/D");
    writeFile(src + "/D/file", "data\n");
    fs::create_symlink("file", src + "/D/link");
    fs::create_symlink("D/file", src + "/top");
    const std::string image = tmp.path("links.iso");
    ASSERT_EQ("", makeGenisoImage(src, image, {"-R"}));
    for (int limit : {5, 6, 7, 8, 12}) {
        for (bool pipe : {false, true}) {
            RunResult first;
            std::map<std::string, std::string> firstTree;
            for (int jobs : {1, 8}) {
                SCOPED_TRACE("ulimit -n " + std::to_string(limit) + (pipe ? ", from a pipe" : ", from a file") +
                             ", --jobs=" + std::to_string(jobs));
                const std::string out = tmp.path("out-" + std::to_string(limit) + (pipe ? "p" : "f") +
                                                 std::to_string(jobs));
                fs::create_directories(out);
                const std::string tool = std::string(QUORVEL_BIN) + (pipe ? " -s" : " -f '" + image + "'") +
                                         " -x -o '" + out + "' --names=rockridge --preserve --jobs=" +
                                         std::to_string(jobs);
                const std::string script = "ulimit -n " + std::to_string(limit) + "; " +
                                           (pipe ? "cat '" + image + "' | " : "") + "exec " + tool;
                RunResult r = runCommand({"sh", "-c", script});
                EXPECT_FALSE(r.timedOut);
                EXPECT_EQ(std::vector<std::string>{}, privateDirectoriesLeft(out)) << r.err;
                std::map<std::string, std::string> tree = readTree(out);
                if (jobs == 1) {
                    first = r;
                    firstTree = tree;
                    continue;
                }
                EXPECT_EQ(first.status, r.status);
                EXPECT_EQ(first.out, r.out);
                EXPECT_EQ(first.err, r.err);
                EXPECT_TRUE(firstTree == tree);
            }
        }
    }
}
#endif

}  // namespace
