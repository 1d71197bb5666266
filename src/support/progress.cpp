// The progress line.
#include "support/progress.h"

#include <time.h>

namespace {
// Keeps a one-line report of running work current. Each update stores the counts, but show runs
// only once an interval has passed since the last line, counted at first from construction. On a
// terminal the line stays on screen until the next show overwrites it or clear erases it, and
// _onScreen tells clear whether there is anything to erase. ProgressAwareStream shares that state
// by calling clear before its own text.
const uint64_t MIB = uint64_t(1) << 20;
const uint64_t GIB = uint64_t(1) << 30;

// "512.0 MiB" or "2.0 GiB": one decimal, in the larger unit from 1 GiB on.
void writeSize(ostream2& os, uint64_t bytes) {
    uint64_t unit = bytes >= GIB ? GIB : MIB;
    // Dividing by a tenth of the unit drops the remainder, so sizes are cut, not rounded: one byte
    // under 1 GiB prints as "1024.0 MiB".
    uint64_t tenths = bytes / (unit / 10);
    os << tenths / 10 << "." << tenths % 10 << (unit == GIB ? " GiB" : " MiB");
}

// "7 s", "3 min 05 s", "2 h 07 min".
void writeDuration(ostream2& os, uint64_t seconds) {
    if (seconds < 60) {
        os << seconds << " s";
    } else if (seconds < 3600) {
        os << seconds / 60 << " min " << (seconds % 60 < 10 ? "0" : "") << seconds % 60 << " s";
    } else {
        uint64_t minutes = seconds / 60 % 60;
        os << seconds / 3600 << " h " << (minutes < 10 ? "0" : "") << minutes << " min";
    }
}
}  // namespace

Progress::Progress(ostream2& err, bool terminal, const char* what)
    : _err(err), _terminal(terminal), _what(what), _started(now()), _shown(_started) {}

uint64_t Progress::now() const {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

void Progress::update(uint64_t bytes, uint64_t files) {
    _bytes = bytes;
    _files = files;
    uint64_t interval = (_terminal ? TERMINAL_INTERVAL : PLAIN_INTERVAL) * 100;
    uint64_t t = now();
    if (t - _shown < interval)
        return;
    // Must be set before show, which takes the elapsed time from _shown.
    _shown = t;
    show();
}

void Progress::show() {
    uint64_t elapsed = _shown - _started;
    uint64_t done = _bytes;
    // Without a volume size (a UDF-only image) only what is done shows.
    bool sized = _totalBytes > 0;
    // Keeps the percentage at 100 or below and the subtraction for the time left from wrapping.
    if (sized && done > _totalBytes)
        done = _totalBytes;
    _err << (_terminal ? "\r" : "") << _what << ": ";
    writeSize(_err, done);
    if (sized) {
        _err << " of ";
        writeSize(_err, _totalBytes);
        _err << " (" << done * 100 / _totalBytes << "%)";
    }
    _err << ", ";
    // Bytes per millisecond times 1000 is bytes per second.
    uint64_t rate = elapsed > 0 ? done * 1000 / elapsed : 0;
    writeSize(_err, rate);
    _err << "/s, ";
    if (sized && rate > 0) {
        // Rounded up: 10 bytes left at 4 a second gives 3 s.
        writeDuration(_err, (_totalBytes - done + rate - 1) / rate);
        _err << " left, ";
    }
    _err << _files << " of " << _totalFiles << " files" << (_terminal ? "\033[K" : "\n");
    _err.flush();
    _onScreen = _terminal;
}

void Progress::clear() {
    if (!_onScreen)
        return;
    _err << "\r\033[K";
    _err.flush();
    _onScreen = false;
}

void ProgressAwareStream::emit(const char* s, size_t n) {
    _progress.clear();
    _to.write(s, n);
    _to.flush();
}
