// The order the extraction takes its jobs' results back in: the order it
// handed them out, however the threads end them, also when a runner the
// test chooses ends them latest first.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "extract/orderedjobs.h"
#include "testsupport.h"

namespace {

using isotest::TempDir;

// Notes when it finishes its file, and fails where it is told to.
class NotingFinish : public CopyWorkers::Finish {
public:
    // The log and lock are held by reference and shared by every finish of a test, so both must
    // outlive the jobs.
    NotingFinish(int number, int error, std::vector<int>& log, std::mutex& lock)
        : _number(number), _error(error), _log(log), _lock(lock) {}
    // Finishes may run on several threads, hence the lock. The number is logged before the error
    // is returned, so the failing file is logged too.
    int apply(int) override {
        std::lock_guard<std::mutex> hold(_lock);
        _log.push_back(_number);
        return _error;
    }

private:
    int _number;
    int _error;
    std::vector<int>& _log;
    std::mutex& _lock;
};

// A file that can't be opened reads as an empty string, so a missing output shows up as a
// mismatch.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class OrderedJobsRunners : public ::testing::TestWithParam<CopyWorkers::Runner> {};

const size_t FILES = 8;
const size_t PIECE = 64 << 10;
const uint32_t ITEM = 100;  // the items handed out are ITEM + k
const size_t FAILING = 3;   // the file whose finish fails

TEST_P(OrderedJobsRunners, ResultsComeBackInTheOrderTheJobsWereHandedOut) {
    TempDir dir;
    // One 64 KiB piece for each large file, then 100 bytes for each of three small ones: 524,288 +
    // 300 bytes.
    std::string image = isotest::deterministicBytes(FILES * PIECE + 3 * 100, 7);
    {
        std::ofstream out(dir.path("image"), std::ios::binary);
        out << image;
    }
    int imageFd = open(dir.path("image").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(imageFd, 0);
    OrderedJobs jobs;
    ASSERT_TRUE(jobs.start(imageFd, 0, 4, 0, GetParam()));

    std::vector<int> finished;
    std::mutex lock;
    for (size_t k = 0; k < FILES; ++k) {
        int fd = open(dir.path("large" + std::to_string(k)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        int error = k == FAILING ? EPERM : 0;
        uint32_t file = jobs.handOutFile(ITEM + uint32_t(k), fd, new NotingFinish(int(k), error, finished, lock));
        jobs.workers().copy(file, k * PIECE, 0, PIECE);
        jobs.workers().seal(file);
    }
    // Taken before the group is added, so it is the batch's own ticket: the files hold 0 to 7, the
    // batch 8.
    OrderedJobs::Ticket batchTicket = jobs.nextTicket();
    jobs.addGroup(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // All names are stored before any c_str() is taken, because a growing vector may move its
    // strings and leave earlier pointers dangling.
    std::vector<std::string> smallNames;
    for (size_t k = 0; k < 3; ++k)
        smallNames.push_back("small" + std::to_string(k));
    for (size_t k = 0; k < 3; ++k) {
        CopyWorkers::NewFile small{};
        small.name = smallNames[k].c_str();
        small.mode = 0644;
        small.imageOffset = FILES * PIECE + k * 100;
        small.length = 100;
        jobs.make(small);
    }
    // The three small files count as one job, the batch, which makes 9 outstanding.
    EXPECT_EQ(jobs.outstanding(), FILES + 1);
    // After ticket 0 come seven more files and the batch, so 8.
    EXPECT_EQ(jobs.handedOutAfter(0), FILES);

    for (size_t k = 0; k < FILES; ++k) {
        OrderedJobs::Result result = jobs.takeOldest();
        ASSERT_FALSE(result.batch) << k;
        EXPECT_EQ(result.item, ITEM + k);
        EXPECT_EQ(result.error, k == FAILING ? EPERM : 0) << k;
        // Only file 3 fails, and inFinish shows that the error came from its finish, not from the
        // copy.
        EXPECT_EQ(result.inFinish, k == FAILING) << k;
        EXPECT_FALSE(jobs.isOutstanding(OrderedJobs::Ticket(k)));
    }
    ASSERT_TRUE(jobs.isOutstanding(batchTicket));
    OrderedJobs::Result result = jobs.takeOldest();
    EXPECT_TRUE(result.batch);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(jobs.workers().outcome(k).failed, CopyWorkers::Step::DONE) << k;
    jobs.endBatch();
    EXPECT_EQ(jobs.outstanding(), 0u);
    // Stopping comes before the image descriptor is closed, and before the log is read below
    // without its lock.
    jobs.stop();
    close(imageFd);

    // An assertion, since the loop below indexes the log up to FILES - 1.
    ASSERT_EQ(finished.size(), FILES);
    // Only this runner fixes the order of the finishes: finished[0] is 7 and finished[7] is 0.
    // With threads any order is accepted.
    if (GetParam() == CopyWorkers::Runner::LATEST_BY_OWNER) {
        // The jobs ended latest first, yet their results came in order.
        for (size_t k = 0; k < FILES; ++k)
            EXPECT_EQ(finished[k], int(FILES - 1 - k));
    }
    // File 3 is compared as well: its finish reports an error, yet its bytes must be complete.
    for (size_t k = 0; k < FILES; ++k)
        EXPECT_EQ(contentsOf(dir.path("large" + std::to_string(k))), image.substr(k * PIECE, PIECE)) << k;
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(contentsOf(dir.path(smallNames[k])), image.substr(FILES * PIECE + k * 100, 100)) << k;
}

INSTANTIATE_TEST_SUITE_P(Runners, OrderedJobsRunners,
                         ::testing::Values(CopyWorkers::Runner::THREADS, CopyWorkers::Runner::LATEST_BY_OWNER),
                         [](const ::testing::TestParamInfo<CopyWorkers::Runner>& info) {
                             // The returned text becomes part of the test's name, where GoogleTest
                             // takes only letters, digits and underscores.
                             return std::string(info.param == CopyWorkers::Runner::THREADS ? "Threads"
                                                                                           : "LatestByOwner");
                         });

}  // namespace
