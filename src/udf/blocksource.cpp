// Random access to an image's bytes through pread or a stream.
#include "udf/blocksource.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

FileBlockSource::FileBlockSource(int fd, uint64_t start) : _fd(fd), _start(start), _size(0) {
    struct stat st;
    uint64_t bytes = 0;
    if (fstat(fd, &st) != 0)
        return;
    if (S_ISREG(st.st_mode) && st.st_size > 0)
        bytes = uint64_t(st.st_size);
    else if (S_ISBLK(st.st_mode) && ioctl(fd, BLKGETSIZE64, &bytes) != 0)
        bytes = 0;
    _size = bytes > start ? bytes - start : 0;
}

bool FileBlockSource::read(uint64_t offset, void* dst, size_t n) {
    if (offset > _size || n > _size - offset)
        return false;
    char* out = static_cast<char*>(dst);
    offset += _start;
    while (n > 0) {
        ssize_t got = pread(_fd, out, n, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += uint64_t(got);
        n -= size_t(got);
    }
    return true;
}

// A move back to bytes the stream no longer holds ends the run with the
// stream's own message, which asks for a seekable input.
bool StreamBlockSource::read(uint64_t offset, void* dst, size_t n) {
    _s.moveTo(offset);
    _s.read(static_cast<char*>(dst), n);
    return _s.gcount() == n;
}
