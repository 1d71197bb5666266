// The tap that feeds a pipe.
#include "support/pipetap.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// As much as a reader of a pipe from outside gets at a time (see istream2).
const int PIPE_ROOM = 1 << 20;
}  // namespace

PipeTap::PipeTap() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw Failure("Cannot make a pipe for --verify", "pipe", strerror(errno));
    _read = fds[0];
    _write = fds[1];
    fcntl(_write, F_SETPIPE_SZ, PIPE_ROOM);
}

PipeTap::~PipeTap() {
    close();
    ::close(_read);
}


// A write that fails (the pipe cannot fail while its reader reads it to its
// end) stops the bytes: the reader then meets an end early and says so.
void PipeTap::take(const char* s, size_t n) {
    while (n > 0 && _write >= 0 && wanted()) {
        ssize_t put = ::write(_write, s, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            close();
            return;
        }
        s += put;
        n -= size_t(put);
    }
}

void PipeTap::close() {
    if (_write >= 0)
        ::close(_write);
    _write = -1;
}
