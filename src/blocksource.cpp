// Random access to an image's bytes through pread.
#include "blocksource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// The size stays 0 when fstat fails, and read then refuses every range that is not empty.
FileBlockSource::FileBlockSource(int fd) : _fd(fd), _size(0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        _size = uint64_t(st.st_size);
}

bool FileBlockSource::read(uint64_t offset, void* dst, size_t n) {
    // Written as a subtraction because offset + n could wrap: with size 100, offset 90 and n 20,
    // 20 > 10 refuses.
    if (offset > _size || n > _size - offset)
        return false;
    char* out = static_cast<char*>(dst);
    while (n > 0) {
        ssize_t got = pread(_fd, out, n, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // 0 means the file ended before the size taken at construction.
        if (got <= 0)
            return false;
        out += got;
        offset += uint64_t(got);
        n -= size_t(got);
    }
    return true;
}
