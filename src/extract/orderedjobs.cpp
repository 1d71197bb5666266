// Jobs handed to the copy threads and taken back in order.
#include "extract/orderedjobs.h"

#include <cstdlib>

bool OrderedJobs::start(int imageFd, uint64_t imageStart, unsigned threads, uint8_t blockLog2,
                        CopyWorkers::Runner runner) {
    stop();
    _workers = CopyWorkers::start(imageFd, imageStart, threads, blockLog2, runner);
    return _workers != nullptr;
}

void OrderedJobs::stop() {
    delete _workers;
    _workers = nullptr;
    _jobs.clear();
    _taken = 0;
    _batchOut = false;
}

uint32_t OrderedJobs::handOutFile(uint32_t item, int fd, CopyWorkers::Finish* finish) {
    // Behind a batch that still takes files, a file would be taken back
    // after files made later than it.
    if (_batchOut)
        abort();
    uint32_t file = _workers->add(fd, finish);
    _jobs.push_back(Job{false, item, file});
    return file;
}

void OrderedJobs::addGroup(int dirFd) {
    if (!_batchOut) {
        _jobs.push_back(Job{true, 0, 0});
        _batchOut = true;
    } else if (_taken == _jobs.size()) {
        // The batch was taken back: a group joining it now would never be.
        abort();
    }
    _workers->addGroup(dirFd);
}

OrderedJobs::Result OrderedJobs::takeOldest() {
    if (_taken == _jobs.size())
        abort();
    const Job& job = _jobs[_taken++];
    if (job.batch) {
        _workers->awaitBatch();
        return Result{true, 0, 0, false, ZisofsProblem::NONE};
    }
    Result result{false, job.item, 0, false, ZisofsProblem::NONE};
    result.error = _workers->wait(job.file, result.inFinish);
    if (result.error == 0)
        result.problem = _workers->problemOf(job.file);
    return result;
}

void OrderedJobs::endBatch() {
    _workers->endBatch();
    _batchOut = false;
}
