// The README's front page keeps its promise: its Set-up section holds the
// two commands as they have always stood (CI runs them as written, through
// .ci/readme-commands), and what the first one ends with works from the
// source tree on the sample image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using isotest::RunResult;

const std::string kSource = QUORVEL_SOURCE_DIR;

TEST(Readme, TheTwoSetUpCommandsStandAsWrittenAndRun) {
    REQUIRE_TOOL("bash");
    const RunResult listed = isotest::runCommand({"bash", kSource + "/.ci/readme-commands"});
    ASSERT_EQ(0, listed.status) << listed.err;
    EXPECT_EQ((std::vector<std::string>{
                  "cmake -S . -B build && cmake --build build -j && ./build/quorvel -f samples/sample.iso -d -p -l",
                  "cmake -S . -B build && cmake --build build -j && ctest --test-dir build --output-on-failure -j 8"}),
              isotest::splitLines(listed.out));
    // The first command's last step, with the binary under test in place of
    // ./build/quorvel, from the source tree as the README runs it.
    const RunResult r = isotest::runTool({"-f", "samples/sample.iso", "-d", "-p", "-l"}, {}, kSource);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0u, r.out.find("[Primary Volume Descriptor]\n")) << r.out.substr(0, 200);
    EXPECT_NE(std::string::npos, r.out.find("Path table starts at block 19, size 46\n"));
    EXPECT_NE(std::string::npos, r.out.find("README.TXT                 21     27    23\n"));
}

}  // namespace
