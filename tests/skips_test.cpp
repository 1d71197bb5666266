// The rules for tests that cannot run here, seen from outside: this test program runs
// some of its own tests in a child with the environment each rule is about.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using isotest::RunResult;

// Runs this program's tests that `filter` selects with nothing in the environment
// but `variables` (so neither CI nor a slow-test switch leaks in).
RunResult runOwnTests(const std::string& filter, const std::vector<std::string>& variables) {
    std::vector<std::string> argv = {"env", "-i"};
    argv.insert(argv.end(), variables.begin(), variables.end());
    argv.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    argv.push_back("--gtest_filter=" + filter);
    return isotest::runCommand(argv, {}, "", 120);
}

bool has(const RunResult& r, const std::string& text) { return r.out.find(text) != std::string::npos; }

const char* const kToolTest = "JolietImages.Xorriso";  // needs xorriso, found through PATH

TEST(Skips, AMissingToolSkipsTheTest) {
    const RunResult r = runOwnTests(kToolTest, {"PATH=/nonexistent"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(has(r, "xorriso is not installed: skipping")) << r.out;
    EXPECT_TRUE(has(r, "[  SKIPPED ] " + std::string(kToolTest))) << r.out;
}

TEST(Skips, AMissingToolFailsTheTestWhereEveryTestMustRun) {
    const RunResult r = runOwnTests(kToolTest, {"PATH=/nonexistent", "QUORVEL_TESTS_REQUIRE_ALL=1"});
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_TRUE(has(r, "xorriso is not installed, and every test must run here (QUORVEL_TESTS_REQUIRE_ALL=1)"))
        << r.out;
    EXPECT_TRUE(has(r, "[  FAILED  ] " + std::string(kToolTest))) << r.out;
    EXPECT_FALSE(has(r, "[  SKIPPED ]")) << r.out;
}

TEST(Skips, ASkipOnPurposeStaysASkipWhereEveryTestMustRun) {
    const char* const slow = "ExtractHugeFile.MultiExtentFileOverFourGiBSlow";
    const RunResult r = runOwnTests(slow, {"QUORVEL_TESTS_REQUIRE_ALL=1"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(has(r, "[  SKIPPED ] " + std::string(slow))) << r.out;
}

// In the child this test is the bare skip it checks for.
TEST(Skips, ABareSkipFailsWhereEveryTestMustRun) {
    if (std::getenv("QUORVEL_SKIP_PROBE") != nullptr)
        GTEST_SKIP() << "the probe's own skip";
    const std::string self = "Skips.ABareSkipFailsWhereEveryTestMustRun";
    const RunResult r = runOwnTests(self, {"QUORVEL_SKIP_PROBE=1", "QUORVEL_TESTS_REQUIRE_ALL=1"});
#ifdef QUORVEL_SANITIZED
    // Sanitizer builds leave the bare skips alone.
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(has(r, "[  SKIPPED ] " + self)) << r.out;
#else
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_TRUE(has(r, "The test skipped (the probe's own skip), and every test must run here")) << r.out;
    EXPECT_TRUE(has(r, "[  FAILED  ] " + self)) << r.out;
#endif
}

}  // namespace
