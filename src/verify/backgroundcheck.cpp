// The check beside the extraction.
#include "verify/backgroundcheck.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {
// What the stream is moved on by at a time while the rest of a pipe is read.
const uint64_t STEP = uint64_t(1) << 20;
}  // namespace

BackgroundCheck::BackgroundCheck(const EntryTree& tree, uint64_t volumeBytes, const VerifyOptions& choices)
    : _verifier(tree, volumeBytes, choices), _volumeBytes(volumeBytes) {}

BackgroundCheck::~BackgroundCheck() {
    abandon();
    delete _input;
    if (_fp != nullptr)
        fclose(_fp);
    delete _tap;
}

// The check's stream reads a descriptor of its own: the file's, shared
// with the extraction's stream (both read at given offsets, so neither
// moves the other), or the reading end of the tap's pipe.
void BackgroundCheck::start(istream2& s) {
    bool seekable = s.seekable();
    if (!seekable)
        _tap = new PipeTap;
    int fd = dup(seekable ? s.descriptor() : _tap->readEnd());
    _fp = fd < 0 ? nullptr : fdopen(fd, "rb");
    if (_fp == nullptr) {
        int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw Failure("Cannot open the image a second time for --verify", s.name(), strerror(error));
    }
    _input = new istream2(_fp);
    _input->name(s.name());
    if (pthread_create(&_thread, nullptr, running, this) != 0)
        throw Failure("Cannot start a thread for --verify");
    _running = true;
    if (_tap != nullptr) {
        s.tap(_tap);
        _source = &s;
    }
}

void* BackgroundCheck::running(void* self) {
    static_cast<BackgroundCheck*>(self)->check();
    return nullptr;
}

// A failure of the check ends the check alone. Whatever ends it, the pipe
// is read to its end, so that the stream it taps never waits on it.
void BackgroundCheck::check() {
    try {
        _verifier.run(*_input);
    } catch (const Failure& failure) {
        _failureText = string2(failure.what());
        _failure = _failureText.c_str();
    } catch (const std::bad_alloc&) {
        _failure = "Out of memory for --verify";
    }
    if (_tap != nullptr) {
        _tap->stopWanting();
        _input->drain();
    }
}

// Up to the volume's end, or the input's where the volume has no size
// (UDF alone); moved on a piece at a time, each of which its last byte
// pulls through the tap.
void BackgroundCheck::readRest() {
    istream2& s = *_source;
    while (_tap->wanted() && s.tellg() < _volumeBytes) {
        uint64_t left = _volumeBytes - s.tellg();
        uint64_t target = s.tellg() + (left < STEP ? left : STEP);
        s.moveTo(target - 1);
        if (s.peek() < 0)
            break;
        s.moveTo(target);
    }
}

void BackgroundCheck::finish() {
    if (_source != nullptr) {
        readRest();
        _source->tap(nullptr);
        _source = nullptr;
    }
    if (_tap != nullptr)
        _tap->close();
    join();
}

// Whether or not the check was started: its results are then not reported.
void BackgroundCheck::abandon() {
    _verifier.stop();
    if (_source != nullptr) {
        _source->tap(nullptr);
        _source = nullptr;
    }
    if (_tap != nullptr)
        _tap->close();
    join();
    if (_failure == nullptr)
        _failure = "The check was not finished: a failure ended the run first";
}

void BackgroundCheck::join() {
    if (!_running)
        return;
    pthread_join(_thread, nullptr);
    _running = false;
}

int BackgroundCheck::report(ostream2& out, ostream2& err) {
    if (_failure != nullptr) {
        err << _failure << "\n";
        return 1;
    }
    return _verifier.report(out, nullptr);
}
