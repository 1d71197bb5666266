// Copies of file data on several threads.
#include "workers.h"

#include "filesys.h"
#include "memorylimit.h"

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
};

// The threads take at most half of the memory that is spare, so that what
// the owner goes on to need stays as free as with no threads at all.
CopyWorkers* CopyWorkers::start(int imageFd, uint64_t imageStart, unsigned threads) {
    uint64_t budget = spareMemory() / 2;
    uint64_t fixed = uint64_t(MOST_BATCHED) * (sizeof(NewFile) + sizeof(Outcome)) + MOST_QUEUED * sizeof(Piece);
    uint64_t perThread = THREAD_STACK + (imageFd < 0 ? 0 : BUFFER);
    uint64_t lent = imageFd < 0 ? LENT_BUFFERS : 0;
    if (imageFd < 0 && budget < fixed + lent * BUFFER + perThread * threads)
        lent = 1;
    if (budget < fixed + lent * BUFFER + perThread)
        return nullptr;
    uint64_t affordable = (budget - fixed - lent * BUFFER) / perThread;
    CopyWorkers* workers = new (std::nothrow) CopyWorkers(imageFd, imageStart);
    if (workers == nullptr)
        return nullptr;
    if (workers->_batch == nullptr || workers->_outcomes == nullptr ||
        !workers->startThreads(affordable < threads ? unsigned(affordable) : threads, size_t(lent))) {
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
// many threads start as get one.
bool CopyWorkers::startThreads(unsigned threads, size_t lentBuffers) {
    _queue.reserve(MOST_QUEUED);
    for (size_t i = 0; i < MOST_QUEUED; ++i)
        _queue.push_back(Piece{0, 0, 0, 0, nullptr});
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
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, THREAD_STACK);
    for (unsigned i = 0; i < threads; ++i) {
        char* buffer = _imageFd < 0 ? nullptr : newBuffer();
        if (_imageFd >= 0 && buffer == nullptr)
            break;
        _threadBuffers.push_back(buffer);
        pthread_t t;
        if (pthread_create(&t, &attributes, run, this) != 0) {
            _threadBuffers.pop_back();
            free(buffer);
            break;
        }
        _threads.push_back(t);
    }
    pthread_attr_destroy(&attributes);
    return !_threads.empty();
}

// Every file still open is finished first, so nothing is left half done.
CopyWorkers::~CopyWorkers() {
    pthread_mutex_lock(&_lock);
    while (_count > 0 || _batchDone < _batchCount)
        pthread_cond_wait(&_done, &_lock);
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
    File* f = new File{fd, finish, 0, false, false, 0, false, false};
    pthread_mutex_lock(&_lock);
    _files.push_back(f);
    uint32_t id = uint32_t(_files.size() - 1);
    pthread_mutex_unlock(&_lock);
    return id;
}

void CopyWorkers::copy(uint32_t file, uint64_t imageOffset, uint64_t fileOffset, uint64_t length) {
    queue(Piece{file, imageOffset, fileOffset, length, nullptr});
}

void CopyWorkers::write(uint32_t file, char* buffer, uint64_t fileOffset, size_t length) {
    queue(Piece{file, 0, fileOffset, length, buffer});
}

void CopyWorkers::queue(const Piece& piece) {
    pthread_mutex_lock(&_lock);
    while (_count == MOST_QUEUED)
        pthread_cond_wait(&_done, &_lock);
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
        pthread_cond_wait(&_done, &_lock);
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

int CopyWorkers::wait(uint32_t file, bool& inFinish) {
    pthread_mutex_lock(&_lock);
    File& f = *_files[file];
    while (!f.closed)
        pthread_cond_wait(&_done, &_lock);
    int error = f.error;
    inFinish = f.finishFailed;
    pthread_mutex_unlock(&_lock);
    return error;
}

// REQUIRES: the lock is held
void CopyWorkers::close(File& f) {
    if (f.error == 0 && f.finish != nullptr) {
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
// the batch began. The first piece that may be written now is taken: a
// buffer of a file no other thread is writing, or a piece of the image.
// REQUIRES: the lock is held
bool CopyWorkers::takePiece(Piece& piece) {
    size_t k = 0;
    while (k < _count) {
        const Piece& p = _queue[(_head + k) % MOST_QUEUED];
        if (p.buffer == nullptr || !_files[p.file]->writing)
            break;
        ++k;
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
// earliest, as its files come first.
// REQUIRES: the lock is held
bool CopyWorkers::takeGroup(uint32_t& group) {
    for (uint32_t g = 0; g < _groupCount; ++g)
        if (!_groups[g].held && _groups[g].next < endOf(g)) {
            _groups[g].held = true;
            group = g;
            return true;
        }
    return false;
}

size_t CopyWorkers::endOf(uint32_t group) const {
    return group + 1 < _groupCount ? _groups[group + 1].first : _batchCount;
}

// REQUIRES: the lock is held; it is let go while each file is made.
void CopyWorkers::makeGroup(uint32_t group, char* buffer) {
    Group& g = _groups[group];
    while (g.next < endOf(group)) {
        size_t k = g.next++;
        const NewFile& file = _batch[k];
        int dirFd = g.dirFd;
        pthread_mutex_unlock(&_lock);
        Outcome outcome = file.directory    ? finishDirectory(file, dirFd)
                          : buffer == nullptr ? Outcome{Step::CREATE, ENOMEM, false, false}
                                              : makeFile(file, dirFd, buffer, BUFFER);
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
    char* buffer = _threadBuffers[_threadBuffersTaken++];
    for (;;) {
        Piece piece;
        uint32_t group;
        if (takePiece(piece)) {
            int fd = _files[piece.file]->fd;
            bool failed = _files[piece.file]->error != 0;
            pthread_mutex_unlock(&_lock);
            int error = failed                    ? 0
                        : piece.buffer != nullptr ? writePiece(piece, fd)
                        : buffer == nullptr       ? ENOMEM
                                                  : copyPiece(piece, fd, buffer);
            pthread_mutex_lock(&_lock);
            if (piece.buffer != nullptr) {
                _files[piece.file]->writing = false;
                _free.push_back(piece.buffer);
                pthread_cond_broadcast(&_done);
                // Another buffer of the file may be waiting for this thread.
                pthread_cond_broadcast(&_work);
            }
            pthread_mutex_unlock(&_lock);
            pieceDone(piece.file, error);
            pthread_mutex_lock(&_lock);
        } else if (takeGroup(group)) {
            makeGroup(group, buffer);
        } else if (_stopping) {
            break;
        } else {
            pthread_cond_wait(&_work, &_lock);
        }
    }
    pthread_mutex_unlock(&_lock);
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
        pthread_cond_wait(&_done, &_lock);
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
    char* buffer = static_cast<char*>(malloc(SIZE));
    Outcome outcome =
        buffer == nullptr ? Outcome{Step::CREATE, ENOMEM, false, false} : makeFile(file, dirFd, buffer, SIZE);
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
CopyWorkers::Outcome CopyWorkers::makeFile(const NewFile& file, int dirFd, char* buffer, size_t size) {
    bool replaced = false;
    int fd = createReplacing(dirFd, file.name, file.mode, &replaced);
    if (fd < 0)
        return Outcome{Step::CREATE, errno, false, replaced};
    Outcome outcome{Step::DONE, copyNewFile(file, fd, buffer, size), true, replaced};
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
    for (uint64_t done = 0; done < file.length;) {
        size_t want = file.length - done < size ? size_t(file.length - done) : size;
        Piece piece{0, file.imageOffset + done, done, want, nullptr};
        int error = copyPiece(piece, fd, buffer);
        if (error != 0)
            return error;
        done += want;
    }
    return 0;
}

void CopyWorkers::pieceDone(uint32_t file, int error) {
    pthread_mutex_lock(&_lock);
    File& f = *_files[file];
    if (error != 0 && f.error == 0)
        f.error = error;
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
