// The kept bytes of a non-seekable input.
#include "support/keep.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <unistd.h>

namespace {
// Beyond this the bytes go to a temporary file, so that the metadata of a
// large image (some 140 MB for a million files) does not stay in memory.
const size_t MEMORY_PART = 4 << 20;
const size_t FIRST_PIECE = 1 << 16;

// Writes at a fixed offset, so that a write that fails part way leaves
// nothing that counts: the next one starts at the same offset again.
bool writeAllAt(int fd, const char* s, size_t n, uint64_t at) {
    while (n > 0) {
        ssize_t put = pwrite(fd, s, n, off_t(at));
        if (put < 0 && errno == EINTR)
            continue;
        // A write that takes nothing has found no room.
        if (put == 0)
            errno = ENOSPC;
        if (put <= 0)
            return false;
        s += put;
        n -= size_t(put);
        at += uint64_t(put);
    }
    return true;
}

bool readAllAt(int fd, char* dest, size_t n, uint64_t at) {
    while (n > 0) {
        ssize_t got = pread(fd, dest, n, off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        // The file is shorter than what was written to it.
        if (got == 0)
            errno = EIO;
        if (got <= 0)
            return false;
        dest += got;
        n -= size_t(got);
        at += uint64_t(got);
    }
    return true;
}

// An unlinked file in the temporary directory: nothing is left behind on any
// exit.
int anonymousTemporaryFile() {
    char path[PATH_MAX];
    int length = snprintf(path, sizeof(path), "%s/quorvel-XXXXXX", temporaryDirectory());
    if (length < 0 || size_t(length) >= sizeof(path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = mkstemp(path);
    if (fd >= 0)
        unlink(path);
    return fd;
}
}  // namespace

const char* temporaryDirectory() {
    const char* dir = getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

KeepStore::KeepStore(uint64_t start, uint64_t limit)
    : _start(start), _length(0), _limit(limit), _memory(nullptr), _capacity(0), _fd(-1), _error(0) {}

KeepStore::~KeepStore() {
    free(_memory);
    if (_fd >= 0)
        close(_fd);
}

KeepStore::Result KeepStore::append(const char* s, size_t n) {
    if (n == 0)
        return Result::Done;
    if (n > room())
        return Result::OverLimit;
    if (_fd < 0 && _length + n > MEMORY_PART) {
        Result spilt = spill();
        if (spilt != Result::Done)
            return spilt;
    }
    if (_fd < 0)
        return appendToMemory(s, n);
    if (!writeAllAt(_fd, s, n, _length))
        return failed(Result::WriteFailed);
    _length += n;
    return Result::Done;
}

// REQUIRES: _length + n <= MEMORY_PART
KeepStore::Result KeepStore::appendToMemory(const char* s, size_t n) {
    size_t needed = size_t(_length) + n;
    if (needed > _capacity) {
        size_t grown = _capacity ? _capacity : FIRST_PIECE;
        while (grown < needed)
            grown *= 2;
        char* bigger = static_cast<char*>(realloc(_memory, grown));
        if (bigger == nullptr)
            return Result::NoMemory;
        _memory = bigger;
        _capacity = grown;
    }
    memcpy(_memory + _length, s, n);
    _length += n;
    return Result::Done;
}

// Moves what memory holds into a new temporary file; on a failure the bytes
// stay in memory.
KeepStore::Result KeepStore::spill() {
    int fd = anonymousTemporaryFile();
    if (fd < 0)
        return failed(Result::NoTemporaryFile);
    if (!writeAllAt(fd, _memory, size_t(_length), 0)) {
        Result result = failed(Result::WriteFailed);
        close(fd);
        return result;
    }
    _fd = fd;
    free(_memory);
    _memory = nullptr;
    _capacity = 0;
    return Result::Done;
}

// REQUIRES: errno says why the step failed.
KeepStore::Result KeepStore::failed(Result result) const {
    _error = errno;
    return result;
}

KeepStore::Result KeepStore::copy(uint64_t pos, char* dest, size_t n, size_t& copied) const {
    uint64_t at = pos - _start;
    size_t count = end() - pos < n ? size_t(end() - pos) : n;
    copied = 0;
    if (_fd < 0)
        memcpy(dest, _memory + at, count);
    else if (!readAllAt(_fd, dest, count, at))
        return failed(Result::ReadFailed);
    copied = count;
    return Result::Done;
}
