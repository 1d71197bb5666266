// The one way an extraction hands work to its copy threads and learns how
// it went: jobs (a large file, a batch of small files) are handed out in
// order, and their results are taken back in that same order, whatever
// order the threads end them in, so that nothing the extraction reports or
// does after a result depends on timing.
#ifndef QUORVEL_ORDEREDJOBS_H
#define QUORVEL_ORDEREDJOBS_H

#include "extract/workers.h"
#include "support/common.h"
#include "support/zisofs.h"

class OrderedJobs {
public:
    // A job's place in the order it was handed out in.
    typedef uint32_t Ticket;

    // What a job came to. A batch's outcomes are read from workers() until
    // endBatch.
    struct Result {
        bool batch;
        // A large file's: the item it was handed out for, its platform error
        // or 0, whether that came from its finish rather than its data, and
        // why it could not be decoded (its descriptor then closed without
        // its finish).
        uint32_t item;
        int error;
        bool inFinish;
        ZisofsProblem problem;
    };

    OrderedJobs() {}
    OrderedJobs(const OrderedJobs&) = delete;
    OrderedJobs& operator=(const OrderedJobs&) = delete;
    ~OrderedJobs() { stop(); }

    // Starts the threads as CopyWorkers::start does; false when not even one
    // could start, and the owner then does everything itself, in order.
    bool start(int imageFd, uint64_t imageStart, unsigned threads, uint8_t blockLog2, CopyWorkers::Runner runner);
    // Ends the threads; what is still out is closed and not reported.
    void stop();
    bool running() const { return _workers != nullptr; }
    // Where the jobs handed out get their pieces, buffers and small files;
    // their results come back through takeOldest alone.
    CopyWorkers& workers() { return *_workers; }
    const CopyWorkers& workers() const { return *_workers; }

    // Hands out a large file, written to `fd` (which the workers take over)
    // and finished with `finish` (owned by the workers, may be null): its
    // pieces are then queued on workers() under the number returned, and it
    // is sealed.
    uint32_t handOutFile(uint32_t item, int fd, CopyWorkers::Finish* finish);
    // Starts the next group of the batch the small files join, handing the
    // batch out as one job with its first group. A batch is the latest job
    // while it takes files: nothing is handed out after it until it is taken back.
    void addGroup(int dirFd);
    void make(const CopyWorkers::NewFile& file) { _workers->make(file); }

    // The ticket the next job will have.
    Ticket nextTicket() const { return Ticket(_jobs.size()); }
    // How many jobs are out, and how many of them were handed out after `t`.
    size_t outstanding() const { return _jobs.size() - _taken; }
    bool isOutstanding(Ticket t) const { return t >= _taken && t < _jobs.size(); }
    size_t handedOutAfter(Ticket t) const { return _jobs.size() - 1 - t; }
    // Waits for the oldest job that is out, which there must be, and takes
    // its result.
    Result takeOldest();
    // After a batch's result has been dealt with: its groups are closed and
    // the next batch starts empty.
    void endBatch();

private:
    struct Job {
        bool batch;
        uint32_t item;
        uint32_t file;
    };

    CopyWorkers* _workers = nullptr;
    mystl::vector<Job> _jobs;
    size_t _taken = 0;
    // A batch was handed out and its result not yet dealt with.
    bool _batchOut = false;
};

#endif
