// Copies of file data on several threads.
#include "extract/workers.h"

#include "host/filesys.h"
#include "support/memorylimit.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Each thread copies through one buffer of its own.
const size_t BUFFER = CopyWorkers::BUFFER_SIZE;
// The buffers lent for the data of a pipe. The owner reads one file at a
// time, which one thread writes, so a few overlap reading with writing;
// more would only take memory and crowd the cache.
const size_t LENT_BUFFERS = 4;
// The most pieces waiting at once; the owner waits for room beyond it.
const size_t MOST_QUEUED = 4096;
// A thread copies in a loop of system calls and needs little stack.
const size_t THREAD_STACK = 256 << 10;

char* newBuffer() { return static_cast<char*>(aligned_alloc(4096, BUFFER)); }
}  // namespace

struct CopyWorkers::File {
    int fd;
    Finish* finish;
    uint32_t pending;  // pieces queued or being copied
    bool sealed;
    bool closed;
    int error;
    bool finishFailed;
    bool writing;  // a thread writes one of its buffers
    ZisofsProblem problem;
};

// The threads take at most half of the memory that is spare, so that what
// the owner goes on to need stays as free as with no threads at all.
CopyWorkers* CopyWorkers::start(int imageFd, uint64_t imageStart, unsigned threads, uint8_t blockLog2,
                                Runner runner) {
    uint64_t budget = spareMemory() / 2;
    uint64_t fixed = uint64_t(MOST_BATCHED) * (sizeof(NewFile) + sizeof(Outcome)) + MOST_QUEUED * sizeof(Piece);
    uint64_t perThread = THREAD_STACK + (imageFd < 0 ? 0 : BUFFER) +
                         (imageFd >= 0 && blockLog2 > 0 ? ZisofsDecoder::memoryFor(blockLog2) : 0);
    uint64_t lent = imageFd < 0 ? LENT_BUFFERS : 0;
    if (imageFd < 0 && budget < fixed + lent * BUFFER + perThread * threads)
        lent = 1;
    if (budget < fixed + lent * BUFFER + perThread)
        return nullptr;
    uint64_t affordable = (budget - fixed - lent * BUFFER) / perThread;
    CopyWorkers* workers = new (std::nothrow) CopyWorkers(imageFd, imageStart);
    if (workers == nullptr)
        return nullptr;
    workers->_runner = runner;
    if (workers->_batch == nullptr || workers->_outcomes == nullptr ||
        !workers->startThreads(affordable < threads ? unsigned(affordable) : threads, size_t(lent), blockLog2)) {
        delete workers;
        return nullptr;
    }
    return workers;
}

CopyWorkers::CopyWorkers(int imageFd, uint64_t imageStart)
    : _imageFd(imageFd), _imageStart(imageStart), _head(0), _count(0), _stopping(false),
      _batch(new (std::nothrow) NewFile[MOST_BATCHED]), _outcomes(new (std::nothrow) Outcome[MOST_BATCHED]),
      _groupCount(0), _batchCount(0), _batchDone(0), _awaiting(false) {
    pthread_mutex_init(&_lock, nullptr);
    pthread_cond_init(&_work, nullptr);
    pthread_cond_init(&_done, nullptr);
}

// A pipe's data comes in buffers lent by the owner, one of which is made
// now; the threads of a seekable image each get a buffer of their own. As
// many threads start as get one; an owner that does the jobs itself takes
// what one thread would.
bool CopyWorkers::startThreads(unsigned threads, size_t lentBuffers, uint8_t blockLog2) {
    _queue.reserve(MOST_QUEUED);
    for (size_t i = 0; i < MOST_QUEUED; ++i)
        _queue.push_back(Piece{0, 0, 0, 0, nullptr, nullptr});
    _mostLent = lentBuffers;
    _buffers.reserve(lentBuffers);
    _free.reserve(lentBuffers);
    if (_imageFd < 0) {
        char* first = newBuffer();
        if (first == nullptr)
            return false;
        _buffers.push_back(first);
        _free.push_back(first);
    }
    _threadBuffers.reserve(threads);
    _threadDecoders.reserve(threads);
    if (_runner == Runner::LATEST_BY_OWNER) {
        char* buffer;
        ZisofsDecoder* decoder;
        return prepareThread(buffer, decoder, blockLog2);
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, THREAD_STACK);
    for (unsigned i = 0; i < threads; ++i) {
        char* buffer;
        ZisofsDecoder* decoder;
        if (!prepareThread(buffer, decoder, blockLog2))
            break;
        pthread_t t;
        if (pthread_create(&t, &attributes, run, this) != 0) {
            _threadBuffers.pop_back();
            _threadDecoders.pop_back();
            free(buffer);
            delete decoder;
            break;
        }
        _threads.push_back(t);
    }
    pthread_attr_destroy(&attributes);
    return !_threads.empty();
}

// The buffer and the decoder of the next thread, kept for it; false when
// either cannot be made.
bool CopyWorkers::prepareThread(char*& buffer, ZisofsDecoder*& decoder, uint8_t blockLog2) {
    buffer = _imageFd < 0 ? nullptr : newBuffer();
    if (_imageFd >= 0 && buffer == nullptr)
        return false;
    decoder = nullptr;
    if (_imageFd >= 0 && blockLog2 > 0) {
        decoder = new (std::nothrow) ZisofsDecoder();
        try {
            if (decoder != nullptr)
                decoder->prepare(blockLog2);
        } catch (const std::bad_alloc&) {
            delete decoder;
            decoder = nullptr;
        }
        if (decoder == nullptr) {
            free(buffer);
            return false;
        }
    }
    _threadBuffers.push_back(buffer);
    _threadDecoders.push_back(decoder);
    return true;
}

// Every file still open is finished first, so nothing is left half done.
CopyWorkers::~CopyWorkers() {
    pthread_mutex_lock(&_lock);
    while (_count > 0 || _batchDone < _batchCount)
        awaitProgress();
    _stopping = true;
    pthread_cond_broadcast(&_work);
    pthread_mutex_unlock(&_lock);
    for (pthread_t t : _threads)
        pthread_join(t, nullptr);
    endBatch();
    for (File* f : _files) {
        if (!f->closed)
            close(*f);
        delete f;
    }
    for (char* b : _buffers)
        free(b);
    for (char* b : _threadBuffers)
        free(b);
    for (ZisofsDecoder* d : _threadDecoders)
        delete d;
    delete _ownerDecoder;
    delete[] _batch;
    delete[] _outcomes;
    pthread_cond_destroy(&_done);
    pthread_cond_destroy(&_work);
    pthread_mutex_destroy(&_lock);
}

void* CopyWorkers::run(void* self) {
    static_cast<CopyWorkers*>(self)->work();
    return nullptr;
}

uint32_t CopyWorkers::add(int fd, Finish* finish) {
    File* f = new File{fd, finish, 0, false, false, 0, false, false, ZisofsProblem::NONE};
    pthread_mutex_lock(&_lock);
    _files.push_back(f);
    uint32_t id = uint32_t(_files.size() - 1);
    pthread_mutex_unlock(&_lock);
    return id;
}

void CopyWorkers::copy(uint32_t file, uint64_t imageOffset, uint64_t fileOffset, uint64_t length) {
    queue(Piece{file, imageOffset, fileOffset, length, nullptr, nullptr});
}

// Every thread has the same decoder, if any.
bool CopyWorkers::decodes(const DataMark& mark) const {
    return !_threadDecoders.empty() && _threadDecoders[0] != nullptr && _threadDecoders[0]->fitsPrepared(mark);
}

void CopyWorkers::decode(uint32_t file, const DataMark& mark, uint64_t imageOffset, uint64_t length) {
    queue(Piece{file, imageOffset, 0, length, nullptr, &mark});
}

void CopyWorkers::write(uint32_t file, char* buffer, uint64_t fileOffset, size_t length) {
    queue(Piece{file, 0, fileOffset, length, buffer, nullptr});
}

void CopyWorkers::queue(const Piece& piece) {
    pthread_mutex_lock(&_lock);
    while (_count == MOST_QUEUED)
        awaitProgress();
    _queue[(_head + _count) % MOST_QUEUED] = piece;
    ++_count;
    ++_files[piece.file]->pending;
    pthread_cond_signal(&_work);
    pthread_mutex_unlock(&_lock);
}

char* CopyWorkers::borrowBuffer() {
    pthread_mutex_lock(&_lock);
    if (_free.empty() && _buffers.size() < _mostLent) {
        char* made = newBuffer();
        if (made != nullptr) {
            _buffers.push_back(made);
            _free.push_back(made);
        } else {
            // Memory ran short: the buffers there are will do.
            _mostLent = _buffers.size();
        }
    }
    while (_free.empty())
        awaitProgress();
    char* buffer = _free[_free.size() - 1];
    _free.pop_back();
    pthread_mutex_unlock(&_lock);
    return buffer;
}

void CopyWorkers::giveBack(char* buffer) {
    pthread_mutex_lock(&_lock);
    _free.push_back(buffer);
    pthread_cond_broadcast(&_done);
    pthread_mutex_unlock(&_lock);
}

void CopyWorkers::dropFinish(uint32_t file) {
    pthread_mutex_lock(&_lock);
    delete _files[file]->finish;
    _files[file]->finish = nullptr;
    pthread_mutex_unlock(&_lock);
}

void CopyWorkers::seal(uint32_t file) {
    pthread_mutex_lock(&_lock);
    File& f = *_files[file];
    f.sealed = true;
    if (f.pending == 0)
        close(f);
    pthread_mutex_unlock(&_lock);
}

ZisofsProblem CopyWorkers::problemOf(uint32_t file) {
    pthread_mutex_lock(&_lock);
    ZisofsProblem problem = _files[file]->problem;
    pthread_mutex_unlock(&_lock);
    return problem;
}

int CopyWorkers::wait(uint32_t file, bool& inFinish) {
    pthread_mutex_lock(&_lock);
    File& f = *_files[file];
    while (!f.closed)
        awaitProgress();
    int error = f.error;
    inFinish = f.finishFailed;
    pthread_mutex_unlock(&_lock);
    return error;
}

// REQUIRES: the lock is held
void CopyWorkers::close(File& f) {
    if (f.error == 0 && f.problem == ZisofsProblem::NONE && f.finish != nullptr) {
        f.error = f.finish->apply(f.fd);
        f.finishFailed = f.error != 0;
    }
    delete f.finish;
    f.finish = nullptr;
    if (::close(f.fd) != 0 && f.error == 0)
        f.error = errno;
    f.closed = true;
    pthread_cond_broadcast(&_done);
}

// Pieces of the large files come first: they were handed over before
// the batch began. The first piece that may be written now is taken (the
// latest, with `latest`): a buffer of a file no other thread is writing,
// or a piece of the image.
// REQUIRES: the lock is held
bool CopyWorkers::takePiece(Piece& piece, bool latest) {
    size_t k = _count;
    for (size_t seen = 0; seen < _count; ++seen) {
        size_t place = latest ? _count - 1 - seen : seen;
        const Piece& p = _queue[(_head + place) % MOST_QUEUED];
        if (p.buffer == nullptr || !_files[p.file]->writing) {
            k = place;
            break;
        }
    }
    if (k == _count)
        return false;
    piece = _queue[(_head + k) % MOST_QUEUED];
    // The pieces before it move up one place, in their order.
    for (; k > 0; --k)
        _queue[(_head + k) % MOST_QUEUED] = _queue[(_head + k - 1) % MOST_QUEUED];
    _head = (_head + 1) % MOST_QUEUED;
    --_count;
    if (piece.buffer != nullptr)
        _files[piece.file]->writing = true;
    pthread_cond_broadcast(&_done);
    return true;
}

// The first group with files not yet taken that no thread is making: the
// earliest, as its files come first (the latest, with `latest`).
// REQUIRES: the lock is held
bool CopyWorkers::takeGroup(uint32_t& group, bool latest) {
    for (uint32_t seen = 0; seen < _groupCount; ++seen) {
        uint32_t g = latest ? uint32_t(_groupCount - 1 - seen) : seen;
        if (!_groups[g].held && _groups[g].next < endOf(g)) {
            _groups[g].held = true;
            group = g;
            return true;
        }
    }
    return false;
}

size_t CopyWorkers::endOf(uint32_t group) const {
    return group + 1 < _groupCount ? _groups[group + 1].first : _batchCount;
}

// REQUIRES: the lock is held; it is let go while each file is made.
void CopyWorkers::makeGroup(uint32_t group, char* buffer, ZisofsDecoder* decoder) {
    Group& g = _groups[group];
    while (g.next < endOf(group)) {
        size_t k = g.next++;
        const NewFile& file = _batch[k];
        int dirFd = g.dirFd;
        pthread_mutex_unlock(&_lock);
        // Threads that are lent a pipe's data have no buffer of their own.
        bool copies = file.data == nullptr && file.length > 0;
        Outcome outcome = file.directory               ? finishDirectory(file, dirFd)
                          : buffer == nullptr && copies ? Outcome{Step::CREATE, ENOMEM, false, false}
                                                        : makeFile(file, dirFd, buffer, BUFFER, decoder);
        pthread_mutex_lock(&_lock);
        _outcomes[k] = outcome;
        if (++_batchDone == _batchCount && _awaiting)
            pthread_cond_broadcast(&_done);
    }
    g.held = false;
}

void CopyWorkers::work() {
    pthread_mutex_lock(&_lock);
    // Pieces from buffers need none of the thread's own.
    ZisofsDecoder* decoder = _threadDecoders[_threadBuffersTaken];
    char* buffer = _threadBuffers[_threadBuffersTaken++];
    for (;;) {
        if (doOneJob(buffer, decoder, false))
            continue;
        if (_stopping)
            break;
        pthread_cond_wait(&_work, &_lock);
    }
    pthread_mutex_unlock(&_lock);
}

// Copies a piece or makes a group's files; false when there is none to take.
// REQUIRES: the lock is held, as it is again on return
bool CopyWorkers::doOneJob(char* buffer, ZisofsDecoder* decoder, bool latest) {
    Piece piece;
    uint32_t group;
    if (takePiece(piece, latest)) {
        copyTaken(piece, buffer, decoder);
        return true;
    }
    if (takeGroup(group, latest)) {
        makeGroup(group, buffer, decoder);
        return true;
    }
    return false;
}

// Until the workers' state changes: a thread's job ends, or the owner does
// one. An owner that waits with no job left to do would wait forever.
// REQUIRES: the lock is held
void CopyWorkers::awaitProgress() {
    if (_runner == Runner::THREADS)
        pthread_cond_wait(&_done, &_lock);
    else if (!doOneJob(_threadBuffers[0], _threadDecoders[0], true))
        abort();
}

// REQUIRES: the lock is held; it is let go while the piece is copied.
void CopyWorkers::copyTaken(const Piece& piece, char* buffer, ZisofsDecoder* decoder) {
    int fd = _files[piece.file]->fd;
    bool failed = _files[piece.file]->error != 0;
    pthread_mutex_unlock(&_lock);
    int error = 0;
    ZisofsProblem problem = ZisofsProblem::NONE;
    if (failed)
        error = 0;
    else if (piece.buffer != nullptr)
        error = writePiece(piece, fd);
    else if (buffer == nullptr || (piece.mark != nullptr && decoder == nullptr))
        error = ENOMEM;
    else if (piece.mark != nullptr)
        problem = decodePiece(piece, fd, *decoder, error);
    else
        error = copyPiece(piece, fd, buffer);
    pthread_mutex_lock(&_lock);
    if (piece.buffer != nullptr) {
        _files[piece.file]->writing = false;
        _free.push_back(piece.buffer);
        pthread_cond_broadcast(&_done);
        // Another buffer of the file may be waiting for this thread.
        pthread_cond_broadcast(&_work);
    }
    pthread_mutex_unlock(&_lock);
    pieceDone(piece.file, error, problem);
    pthread_mutex_lock(&_lock);
}

void CopyWorkers::addGroup(int dirFd) {
    pthread_mutex_lock(&_lock);
    _groups[_groupCount++] = Group{dirFd, uint32_t(_batchCount), uint32_t(_batchCount), false};
    pthread_mutex_unlock(&_lock);
}

// A thread is woken only for a group no thread is making; the one making it
// takes the file when it comes to it.
void CopyWorkers::make(const NewFile& file) {
    pthread_mutex_lock(&_lock);
    uint32_t group = uint32_t(_groupCount - 1);
    _batch[_batchCount] = file;
    _batch[_batchCount].group = group;
    ++_batchCount;
    if (!_groups[group].held)
        pthread_cond_signal(&_work);
    pthread_mutex_unlock(&_lock);
}

void CopyWorkers::awaitBatch() {
    pthread_mutex_lock(&_lock);
    _awaiting = true;
    while (_batchDone < _batchCount)
        awaitProgress();
    _awaiting = false;
    pthread_mutex_unlock(&_lock);
}

void CopyWorkers::takeBack(size_t k) {
    if (_outcomes[k].made)
        unlinkat(_groups[_batch[k].group].dirFd, _batch[k].name, 0);
    _outcomes[k].made = false;
}

// A directory removed while a descriptor of it is open keeps its inode.
void CopyWorkers::closeGroups() {
    pthread_mutex_lock(&_lock);
    for (size_t g = 0; g < _groupCount; ++g) {
        if (_groups[g].dirFd >= 0)
            ::close(_groups[g].dirFd);
        _groups[g].dirFd = -1;
    }
    pthread_mutex_unlock(&_lock);
}

CopyWorkers::Outcome CopyWorkers::makeHere(const NewFile& file, int dirFd) {
    const size_t SIZE = 64 << 10;
    if (file.mark != nullptr && _ownerDecoder == nullptr)
        _ownerDecoder = new ZisofsDecoder();
    char* buffer = static_cast<char*>(malloc(SIZE));
    Outcome outcome = buffer == nullptr ? Outcome{Step::CREATE, ENOMEM, false, false}
                                        : makeFile(file, dirFd, buffer, SIZE, _ownerDecoder);
    free(buffer);
    return outcome;
}

void CopyWorkers::endBatch() {
    closeGroups();
    pthread_mutex_lock(&_lock);
    _groupCount = _batchCount = _batchDone = 0;
    pthread_mutex_unlock(&_lock);
}

// The steps one thread takes for a file written in order: a close that
// fails is a failed write, which comes before attributes not restored.
// A compressed file that cannot be decoded is removed again, so that what
// was decoded of it is not taken for the file.
CopyWorkers::Outcome CopyWorkers::makeFile(const NewFile& file, int dirFd, char* buffer, size_t size,
                                           ZisofsDecoder* decoder) {
    bool replaced = false;
    int fd = createReplacing(dirFd, file.name, file.mode, &replaced);
    if (fd < 0)
        return Outcome{Step::CREATE, errno, false, replaced};
    Outcome outcome{Step::DONE, 0, true, replaced};
    if (file.mark == nullptr) {
        outcome.error = copyNewFile(file, fd, buffer, size);
    } else {
        Piece piece{0, file.imageOffset, 0, file.length, nullptr, file.mark};
        outcome.problem = decodePiece(piece, fd, *decoder, outcome.error);
    }
    if (outcome.problem != ZisofsProblem::NONE) {
        ::close(fd);
        unlinkat(dirFd, file.name, 0);
        return Outcome{Step::WRITE, 0, false, replaced, outcome.problem};
    }
    if (outcome.error != 0)
        outcome.failed = Step::WRITE;
    else if (file.restore && !applyAttributes(fd, file.attributes, file.asRoot, file.created))
        outcome = Outcome{Step::FINISH, errno, true, replaced};
    if (::close(fd) != 0 && outcome.failed != Step::WRITE)
        outcome = Outcome{Step::WRITE, errno, true, replaced};
    return outcome;
}

// The directory is opened without following a link, as every level is.
CopyWorkers::Outcome CopyWorkers::finishDirectory(const NewFile& file, int dirFd) {
    int fd = openat(dirFd, file.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Outcome{Step::FINISH, errno, false, false};
    Outcome outcome{Step::DONE, 0, false, false};
    struct stat st;
    if (fstat(fd, &st) != 0)
        outcome = Outcome{Step::FINISH, errno, false, false};
    else if (!sameFile(st, file.device, file.inode))
        outcome = Outcome{Step::REPLACED, 0, false, false};
    else if (!applyAttributes(fd, file.attributes, file.asRoot))
        outcome = Outcome{Step::FINISH, errno, false, false};
    ::close(fd);
    return outcome;
}

int CopyWorkers::copyNewFile(const NewFile& file, int fd, char* buffer, size_t size) {
    if (file.data != nullptr)
        return writePiece(Piece{0, 0, 0, file.length, file.data, nullptr}, fd);
    for (uint64_t done = 0; done < file.length;) {
        size_t want = file.length - done < size ? size_t(file.length - done) : size;
        Piece piece{0, file.imageOffset + done, done, want, nullptr, nullptr};
        int error = copyPiece(piece, fd, buffer);
        if (error != 0)
            return error;
        done += want;
    }
    return 0;
}

void CopyWorkers::pieceDone(uint32_t file, int error, ZisofsProblem problem) {
    pthread_mutex_lock(&_lock);
    File& f = *_files[file];
    if (error != 0 && f.error == 0)
        f.error = error;
    if (problem != ZisofsProblem::NONE && f.problem == ZisofsProblem::NONE)
        f.problem = problem;
    if (--f.pending == 0 && f.sealed)
        close(f);
    pthread_mutex_unlock(&_lock);
}

// Each piece goes through the thread's page-aligned buffer: measured here,
// that is faster than letting the kernel copy between the files
// (copy_file_range), which takes half again as long for one large file. An
// image that ends early is EIO: the owner makes sure no piece reaches past
// the image's end.
int CopyWorkers::writePiece(const Piece& piece, int fd) {
    for (size_t put = 0; put < piece.length;) {
        ssize_t w = pwrite(fd, piece.buffer + put, size_t(piece.length - put), off_t(piece.fileOffset + put));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return w < 0 ? errno : EIO;
        put += size_t(w);
    }
    return 0;
}

// A read or write that fails is the file's error, as for a copy; a fault in
// the data is its problem. Space taken ahead for the file is given back
// where it decodes to zeros.
ZisofsProblem CopyWorkers::decodePiece(const Piece& piece, int fd, ZisofsDecoder& decoder, int& error) {
    PreadBytes in(_imageFd, _imageStart + piece.imageOffset, piece.length);
    FileSink out(fd, true);
    ZisofsProblem problem = decoder.decode(*piece.mark, in, out);
    if (problem == ZisofsProblem::NONE)
        out.finish();
    // The owner makes sure no piece reaches past the image's end.
    error = in.error() != 0 ? in.error() : in.ended() ? EIO : out.error();
    if (error != 0 || problem == ZisofsProblem::OUTPUT_FAILED)
        return ZisofsProblem::NONE;
    return problem;
}

int CopyWorkers::copyPiece(const Piece& piece, int fd, char* buffer) {
    uint64_t done = 0;
    while (done < piece.length) {
        size_t want = piece.length - done < BUFFER ? size_t(piece.length - done) : BUFFER;
        ssize_t n = pread(_imageFd, buffer, want, off_t(_imageStart + piece.imageOffset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        for (ssize_t put = 0; put < n;) {
            ssize_t w = pwrite(fd, buffer + put, size_t(n - put), off_t(piece.fileOffset + done) + put);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return w < 0 ? errno : EIO;
            put += w;
        }
        done += uint64_t(n);
    }
    return 0;
}
