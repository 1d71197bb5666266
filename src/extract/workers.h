// The threads that write output files, which an extraction reaches through
// its ordered jobs (orderedjobs.h): each large file's pieces are read
// from a seekable image with pread, or from buffers the owner filled from a
// pipe, and written with pwrite at their own offsets, so files are written
// side by side. The owner creates the large files and learns, in its own
// order, when each is complete and how it went; small files of one
// directory the threads make whole, a batch at a time, from the image or
// from data the owner read into buffers it borrowed.
#ifndef QUORVEL_WORKERS_H
#define QUORVEL_WORKERS_H

#include "host/attributes.h"
#include "support/common.h"
#include "support/zisofs.h"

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

    // Who does the work. THREADS: threads of the workers' own, each taking
    // the earliest piece, or else group, it may. LATEST_BY_OWNER: no thread;
    // each time the owner waits, it does itself the latest piece it may, or
    // else the latest group, so that jobs end about in the reverse of the
    // order they were queued in, which no result may depend on (the tests
    // of that order choose it).
    enum class Runner : uint8_t { THREADS, LATEST_BY_OWNER };

    // Starts at most `threads` threads, as many as the memory that is spare
    // allows (each with a small stack and a buffer made here, so that no
    // thread takes a heap of its own); null when not even one fits, and the
    // owner then does the work itself, in order. `imageFd` is -1 when the
    // owner reads the data (a pipe) and lends the workers buffers of it.
    // With `blockLog2` above 0 each thread also gets a decoder for
    // compressed files of blocks of up to 2^blockLog2 bytes.
    static CopyWorkers* start(int imageFd, uint64_t imageStart, unsigned threads, uint8_t blockLog2 = 0,
                              Runner runner = Runner::THREADS);
    CopyWorkers(const CopyWorkers&) = delete;
    CopyWorkers& operator=(const CopyWorkers&) = delete;
    ~CopyWorkers();

    // Takes over `fd`; returns the file's number. `finish` (may be null) is
    // owned by the workers from here on.
    uint32_t add(int fd, Finish* finish);
    // Queues `length` bytes from `imageOffset` to `fileOffset` of the file.
    void copy(uint32_t file, uint64_t imageOffset, uint64_t fileOffset, uint64_t length);
    // Whether a thread can decode the file that `mark` describes.
    bool decodes(const DataMark& mark) const;
    // Queues the whole of a compressed file: its `length` stored bytes at
    // `imageOffset`, decoded as `mark` (which must outlive the file) says.
    void decode(uint32_t file, const DataMark& mark, uint64_t imageOffset, uint64_t length);
    // A buffer of BUFFER_SIZE to fill with the data of a piece; waits for
    // one while every buffer is lent.
    char* borrowBuffer();
    static const size_t BUFFER_SIZE = 1 << 20;
    // Queues `length` bytes in `buffer` to `fileOffset` of the file; the
    // buffer goes back to the workers. A file's buffers are written by one
    // thread at a time, in order: a file takes one writer at a time anyway.
    void write(uint32_t file, char* buffer, uint64_t fileOffset, size_t length);
    void giveBack(char* buffer);
    // How many buffers there are to lend; the owner never holds them all
    // while it waits for another.
    size_t lendable() const { return _mostLent; }
    // The file is not to be finished after all (its data ended early).
    void dropFinish(uint32_t file);
    // No more pieces for the file: once they are written it is finished and closed.
    void seal(uint32_t file);

    // A small file one thread makes whole: created under `name` in its
    // group's directory (what stands at the name is replaced), given
    // `length` bytes from `imageOffset` (or from `data`, where the owner read
    // them, in a buffer it borrowed), given `attributes` where `restore`
    // says so (`created` is the mode it was created with; owners only
    // `asRoot`), and closed. Where `directory` says so, it is instead the
    // directory `name` there, which is only given its attributes.
    struct NewFile {
        bool directory;
        const char* name;
        mode_t mode;
        uint64_t imageOffset;
        uint64_t length;
        char* data;
        bool restore;
        bool asRoot;
        mode_t created;
        HostAttributes attributes;
        uint32_t group;
        // A directory's device and inode: one that another process put at
        // its name is left alone (REPLACED).
        uint64_t device;
        uint64_t inode;
        // How the data is stored, or null for plain data; a file that
        // cannot be decoded is removed again.
        const DataMark* mark;
    };
    // What became of a new file: the step that failed, if one did, its
    // platform error, whether the file was created at all, and whether it
    // replaced something that stood at its name.
    enum class Step : uint8_t { DONE, CREATE, WRITE, FINISH, REPLACED };
    struct Outcome {
        Step failed;
        int error;
        bool made;
        bool replaced;
        // A failed WRITE of a compressed file that could not be decoded.
        ZisofsProblem problem = ZisofsProblem::NONE;
    };
    // A batch holds at most this many files, in at most this many groups
    // (each holding a descriptor).
    static const size_t MOST_BATCHED = 8192;
    static const size_t MOST_GROUPS = 256;

    // Starts the batch's next group: the files to make in the directory
    // `dirFd`, which the workers close when the batch ends. One thread at a
    // time makes a group's files, in order: a directory takes one new name
    // at a time, and threads that wait for it cost more than they gain.
    void addGroup(int dirFd);
    // Queues a file of the latest group.
    void make(const NewFile& file);
    size_t batchSize() const { return _batchCount; }
    const NewFile& batched(size_t k) const { return _batch[k]; }
    const Outcome& outcome(size_t k) const { return _outcomes[k]; }
    // After awaitBatch: removes the file a thread made for the `k`th.
    void takeBack(size_t k);
    // After awaitBatch: makes a file of the batch again on the calling
    // thread, in the directory `dirFd`.
    Outcome makeHere(const NewFile& file, int dirFd);
    // After takeBack: closes the groups' descriptors, so that the
    // directories made for them can be removed.
    void closeGroups();
    // Closes what is still open; the next batch starts empty.
    void endBatch();

private:
    // The results are waited for through the ordered jobs alone, which take
    // them back in the order the jobs were handed out.
    friend class OrderedJobs;
    // Waits until the file is closed; returns 0 or the first platform error,
    // and whether that came from its finish rather than its data.
    int wait(uint32_t file, bool& inFinish);
    // After wait: why a compressed file could not be decoded, or NONE; its
    // descriptor was closed without its finish.
    ZisofsProblem problemOf(uint32_t file);
    // Waits until every file of the batch is made or has failed.
    void awaitBatch();

    struct File;
    // A piece comes from the image, or from `buffer` when that is not null;
    // with a `mark` it is the whole of a compressed file.
    struct Piece {
        uint32_t file;
        uint64_t imageOffset;
        uint64_t fileOffset;
        uint64_t length;
        char* buffer;
        const DataMark* mark;
    };

    CopyWorkers(int imageFd, uint64_t imageStart);
    bool startThreads(unsigned threads, size_t lentBuffers, uint8_t blockLog2);
    bool prepareThread(char*& buffer, ZisofsDecoder*& decoder, uint8_t blockLog2);
    static void* run(void* self);
    void work();
    bool doOneJob(char* buffer, ZisofsDecoder* decoder, bool latest);
    void awaitProgress();
    void copyTaken(const Piece& piece, char* buffer, ZisofsDecoder* decoder);
    bool takePiece(Piece& piece, bool latest);
    void queue(const Piece& piece);
    int writePiece(const Piece& piece, int fd);
    int copyPiece(const Piece& piece, int fd, char* buffer);
    ZisofsProblem decodePiece(const Piece& piece, int fd, ZisofsDecoder& decoder, int& error);
    void pieceDone(uint32_t file, int error, ZisofsProblem problem = ZisofsProblem::NONE);
    void close(File& f);
    struct Group {
        int dirFd;
        uint32_t first;  // the group's first file in the batch
        uint32_t next;   // its next file not yet taken
        bool held;       // by the thread making its files
    };
    bool takeGroup(uint32_t& group, bool latest);
    size_t endOf(uint32_t group) const;
    void makeGroup(uint32_t group, char* buffer, ZisofsDecoder* decoder);
    Outcome makeFile(const NewFile& file, int dirFd, char* buffer, size_t size, ZisofsDecoder* decoder);
    Outcome finishDirectory(const NewFile& file, int dirFd);
    int copyNewFile(const NewFile& file, int fd, char* buffer, size_t size);

    int _imageFd;
    uint64_t _imageStart;
    Runner _runner = Runner::THREADS;
    pthread_mutex_t _lock;
    pthread_cond_t _work;
    pthread_cond_t _done;
    mystl::vector<pthread_t> _threads;
    mystl::vector<File*> _files;
    mystl::vector<Piece> _queue;  // a ring of pending pieces
    size_t _head;
    size_t _count;
    bool _stopping;
    mystl::vector<char*> _buffers;  // every buffer made to lend
    mystl::vector<char*> _free;     // those not lent
    size_t _mostLent = 0;           // the most buffers made to lend
    // The threads' own buffers and decoders, each taken by one thread as it
    // starts; the owner's decoder for what it makes itself.
    mystl::vector<char*> _threadBuffers;
    mystl::vector<ZisofsDecoder*> _threadDecoders;
    size_t _threadBuffersTaken = 0;
    ZisofsDecoder* _ownerDecoder = nullptr;
    // The batch: _batchCount files queued in _groupCount groups, each
    // group's files after the one before; _batchDone of them made or failed.
    NewFile* _batch;
    Outcome* _outcomes;
    Group _groups[MOST_GROUPS];
    size_t _groupCount;
    size_t _batchCount;
    size_t _batchDone;
    bool _awaiting;
};

#endif
