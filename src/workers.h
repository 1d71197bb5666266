// Copies of file data from a seekable image into output files on several
// threads: each file's pieces are read with pread and written with pwrite
// at their own offsets, so files, and the ranges of one
// large file, are written side by side. The owner creates the files and
// learns, in its own order, when each is complete and how it went.
#ifndef QUORVEL_WORKERS_H
#define QUORVEL_WORKERS_H

#include "common.h"

#include <pthread.h>

class CopyWorkers {
public:
    // Something to do to a file once all its data is written, through its
    // descriptor (the owner's times and modes).
    class Finish {
    public:
        virtual ~Finish() {}
        // Returns 0, or the platform error that kept it from being done.
        virtual int apply(int fd) = 0;
    };

    CopyWorkers(int imageFd, uint64_t imageStart, unsigned threads);
    CopyWorkers(const CopyWorkers&) = delete;
    CopyWorkers& operator=(const CopyWorkers&) = delete;
    ~CopyWorkers();

    // Takes over `fd`; returns the file's number. `finish` (may be null) is
    // owned by the workers from here on.
    uint32_t add(int fd, Finish* finish);
    // Queues `length` bytes from `imageOffset` to `fileOffset` of the file.
    void copy(uint32_t file, uint64_t imageOffset, uint64_t fileOffset, uint64_t length);
    // No more pieces for the file: once they are written it is finished and closed.
    void seal(uint32_t file);
    // Waits until the file is closed; returns 0 or the first platform error,
    // and whether that came from its finish rather than its data.
    int wait(uint32_t file, bool& inFinish);

private:
    struct File;
    struct Piece {
        uint32_t file;
        uint64_t imageOffset;
        uint64_t fileOffset;
        uint64_t length;
    };

    static void* run(void* self);
    void work();
    bool takePiece(Piece& piece);
    int copyPiece(const Piece& piece, int fd, char* buffer);
    void pieceDone(uint32_t file, int error);
    void close(File& f);

    int _imageFd;
    uint64_t _imageStart;
    pthread_mutex_t _lock;
    pthread_cond_t _work;
    pthread_cond_t _done;
    mystl::vector<pthread_t> _threads;
    mystl::vector<File*> _files;
    mystl::vector<Piece> _queue;  // a ring of pending pieces
    size_t _head;
    size_t _count;
    bool _stopping;
};

#endif
