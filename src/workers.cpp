// Copies of file data on several threads.
#include "workers.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {
// Each thread copies through one buffer of its own.
const size_t BUFFER = 1 << 20;
// The most pieces waiting at once; the owner waits for room beyond it.
const size_t MOST_QUEUED = 4096;
}  // namespace

struct CopyWorkers::File {
    int fd;
    Finish* finish;
    uint32_t pending;  // pieces queued or being copied
    bool sealed;
    bool closed;
    int error;
    bool finishFailed;
};

CopyWorkers::CopyWorkers(int imageFd, uint64_t imageStart, unsigned threads)
    : _imageFd(imageFd), _imageStart(imageStart), _head(0), _count(0), _stopping(false) {
    pthread_mutex_init(&_lock, nullptr);
    pthread_cond_init(&_work, nullptr);
    pthread_cond_init(&_done, nullptr);
    _queue.reserve(MOST_QUEUED);
    for (size_t i = 0; i < MOST_QUEUED; ++i)
        _queue.push_back(Piece{0, 0, 0, 0});
    for (unsigned i = 0; i < threads; ++i) {
        pthread_t t;
        if (pthread_create(&t, nullptr, run, this) == 0)
            _threads.push_back(t);
    }
    if (_threads.empty())
        throw "Cannot start the threads that copy file data";
}

// Every file still open is finished first, so nothing is left half done.
CopyWorkers::~CopyWorkers() {
    pthread_mutex_lock(&_lock);
    while (_count > 0)
        pthread_cond_wait(&_done, &_lock);
    _stopping = true;
    pthread_cond_broadcast(&_work);
    pthread_mutex_unlock(&_lock);
    for (pthread_t t : _threads)
        pthread_join(t, nullptr);
    for (File* f : _files) {
        if (!f->closed)
            close(*f);
        delete f;
    }
    pthread_cond_destroy(&_done);
    pthread_cond_destroy(&_work);
    pthread_mutex_destroy(&_lock);
}

void* CopyWorkers::run(void* self) {
    static_cast<CopyWorkers*>(self)->work();
    return nullptr;
}

uint32_t CopyWorkers::add(int fd, Finish* finish) {
    File* f = new File{fd, finish, 0, false, false, 0, false};
    pthread_mutex_lock(&_lock);
    _files.push_back(f);
    uint32_t id = uint32_t(_files.size() - 1);
    pthread_mutex_unlock(&_lock);
    return id;
}

void CopyWorkers::copy(uint32_t file, uint64_t imageOffset, uint64_t fileOffset, uint64_t length) {
    pthread_mutex_lock(&_lock);
    while (_count == MOST_QUEUED)
        pthread_cond_wait(&_done, &_lock);
    _queue[(_head + _count) % MOST_QUEUED] = Piece{file, imageOffset, fileOffset, length};
    ++_count;
    ++_files[file]->pending;
    pthread_cond_signal(&_work);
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

bool CopyWorkers::takePiece(Piece& piece) {
    pthread_mutex_lock(&_lock);
    while (_count == 0 && !_stopping)
        pthread_cond_wait(&_work, &_lock);
    if (_count == 0) {
        pthread_mutex_unlock(&_lock);
        return false;
    }
    piece = _queue[_head];
    _head = (_head + 1) % MOST_QUEUED;
    --_count;
    pthread_cond_broadcast(&_done);
    pthread_mutex_unlock(&_lock);
    return true;
}

void CopyWorkers::work() {
    char* buffer = static_cast<char*>(aligned_alloc(4096, BUFFER));
    Piece piece;
    while (takePiece(piece)) {
        pthread_mutex_lock(&_lock);
        int fd = _files[piece.file]->fd;
        bool failed = _files[piece.file]->error != 0;
        pthread_mutex_unlock(&_lock);
        int error = failed ? 0 : buffer == nullptr ? ENOMEM : copyPiece(piece, fd, buffer);
        pieceDone(piece.file, error);
    }
    free(buffer);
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
