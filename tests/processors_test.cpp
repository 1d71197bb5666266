// The default number of threads: the processors a run may use, from its
// affinity mask and its control groups' CPU quota, at most 8.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <string>
#include <vector>

#include "isobuilder.h"
#include "support/processors.h"
#include "testsupport.h"

namespace {

using isotest::RunResult;
using isotest::TempDir;

// A control group tree under a scratch root: each (path, text) is a setting.
void writeSettings(const TempDir& root, const std::vector<std::pair<std::string, std::string>>& settings) {
    // Paths are relative to the scratch root, and the text is written exactly as given, so a case
    // decides for itself whether a setting ends in a newline.
    for (const auto& [path, text] : settings)
        isotest::writeFile(root.path(path), text);
}

// The scratch root stands in for /sys/fs/cgroup and the membership string for the text of
// /proc/self/cgroup, so the result does not depend on the machine that runs the test. A limit is
// the quota divided by the period, rounded up: 150000 over 100000 gives 2, and 250000 over 100000
// gives 3.
TEST(CgroupCpuLimit, TheLeastQuotaOfTheGroupAndTheGroupsAboveIt) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> settings;
        const char* membership;
        // 0 means that no limit applies, which is also what a zero period or an unreadable setting
        // must give.
        unsigned limit;
    };
    // Between them the cases cover v2, where one cpu.max holds quota and period, and v1, where
    // each has its own file and a quota of -1 means none. In the nested case the parent allows 1
    // processor and the group itself 4, so the expected limit is 1.
    const std::vector<Case> cases = {
        {"v2 without a quota", {{"cpu.max", "max 100000\n"}}, "0::/\n", 0},
        {"v2 at the root", {{"cpu.max", "200000 100000\n"}}, "0::/\n", 2},
        {"v2, a part of a processor rounded up", {{"a/b/cpu.max", "150000 100000\n"}}, "0::/a/b\n", 2},
        {"v2, a smaller quota above the group",
         {{"a/cpu.max", "100000 100000\n"}, {"a/b/cpu.max", "400000 100000\n"}},
         "0::/a/b\n",
         1},
        {"v2 beside v1 (hybrid)", {{"unified/a/cpu.max", "300000 100000\n"}}, "1:cpu:/\n0::/a\n", 3},
        {"v1 cpu,cpuacct",
         {{"cpu,cpuacct/d/cpu.cfs_quota_us", "250000\n"}, {"cpu,cpuacct/d/cpu.cfs_period_us", "100000\n"}},
         "4:cpu,cpuacct:/d\n0::/\n",
         3},
        {"v1 without a quota",
         {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         "1:cpu:/\n",
         0},
        {"v1 cpuset is not cpu",
         {{"cpuset/cpu.cfs_quota_us", "100000\n"}, {"cpuset/cpu.cfs_period_us", "100000\n"}},
         "3:cpuset:/\n",
         0},
        {"a period of zero", {{"cpu.max", "100000 0\n"}}, "0::/\n", 0},
        {"a broken setting", {{"cpu.max", "lots\n"}}, "0::/\n", 0},
        {"no membership", {{"cpu.max", "100000 100000\n"}}, "", 0},
        {"a group that does not exist", {}, "0::/gone/away\n", 0},
        {"a path with no end of line", {{"x/cpu.max", "100000 100000"}}, "0::/x", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh root for each case keeps the settings of one from being found by the next.
        TempDir root;
        writeSettings(root, k.settings);
        EXPECT_EQ(k.limit, cgroupCpuLimit(root.path().c_str(), k.membership));
    }
}

TEST(CgroupCpuLimit, AMembershipPathLongerThanAnyDirectoryIsNotFollowed) {
    TempDir root;
    // The root has a quota of one processor, so the expected 0 also shows that an overlong path
    // does not fall back to the groups above it.
    writeSettings(root, {{"cpu.max", "100000 100000\n"}});
    const std::string membership = "0::/" + std::string(5000, 'a') + "\n";
    EXPECT_EQ(0u, cgroupCpuLimit(root.path().c_str(), membership.c_str()));
}

// The threads a run starts are counted by the clone calls strace sees (a
// call interrupted by another thread's shows twice, once as "resumed"):
// `taskset -c 0` leaves one processor, so no thread is started, and with
// three the default is three threads.
// ThreadSanitizer's runtime starts a thread of its own beside the first
// one a process starts.
#if defined(__SANITIZE_THREAD__)
const size_t SANITIZER_THREADS = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang reports the sanitizer through __has_feature. That call has an #if of its own because a
// preprocessor without __has_feature could not parse it in the outer condition.
const size_t SANITIZER_THREADS = 1;
#else
const size_t SANITIZER_THREADS = 0;
#endif
#else
const size_t SANITIZER_THREADS = 0;
#endif

TEST(DefaultJobs, TasksetLimitsTheThreadsStarted) {
    REQUIRE_TOOL("taskset");
    REQUIRE_TOOL("strace");
    cpu_set_t allowed;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof(allowed), &allowed));
    // The numbers come from the test's own mask, since processor 0 may not be in it: a mask of 2,
    // 5, 7 and 9 gives 2, 5 and 7.
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 3; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    if (cpus.size() < 3)
        SKIP_ON_PURPOSE("needs three processors to run on, to show a limit below them");
    if (cgroupCpuLimit("/sys/fs/cgroup", isotest::readFile("/proc/self/cgroup").c_str()) == 1)
        SKIP_ON_PURPOSE("the control group allows one processor, so no limit can be shown below it");
    TempDir dir;
    isotest::buildImage({{"A.TXT;1", std::string(5000, 'a'), 0}, {"D/B.TXT;1", "b", 0}})
        .image.writeTo(dir.path("image.iso"));
    // Each pair is a processor list for taskset and the number of threads expected. With one
    // processor the work stays on the main thread, hence 0 and not 1.
    const std::vector<std::pair<std::string, size_t>> cases = {
        {std::to_string(cpus[0]), 0},
        {std::to_string(cpus[0]) + "," + std::to_string(cpus[1]) + "," + std::to_string(cpus[2]), 3},
    };
    for (const auto& [list, threads] : cases) {
        SCOPED_TRACE("taskset -c " + list);
        // The expected thread count, 0 or 3, is part of both names, so the second run does not
        // extract over the first or share its log.
        const std::string out = dir.path("out-" + std::to_string(threads));
        const std::string log = dir.path("strace-" + std::to_string(threads));
        // LeakSanitizer cannot run under strace.
        const RunResult r = isotest::runCommand({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-e",
                                                 "trace=clone,clone3", "-o", log,
                                                 "taskset", "-c", list, QUORVEL_BIN, "-f", dir.path("image.iso"),
                                                 "-x", "-o", out});
        ASSERT_EQ(0, r.status) << r.err;
        const std::vector<std::string> lines = isotest::splitLines(isotest::readFile(log));
        // A failed call, shown with "= -1", started no thread and is left out, as when clone3 is
        // refused and clone is tried instead. The sanitizer's thread is added only if the run
        // starts one itself: 3 becomes 4, while 0 stays 0.
        EXPECT_EQ(threads == 0 ? 0 : threads + SANITIZER_THREADS, size_t(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                      return line.find("clone") != std::string::npos && line.find("resumed") == std::string::npos &&
                             line.find("= -1") == std::string::npos;
                  })))
            << isotest::readFile(log);
        EXPECT_EQ(std::string(5000, 'a'), isotest::readFile(out + "/A.TXT"));
    }
}

}  // namespace
