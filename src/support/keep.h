// The bytes a non-seekable input has passed over, kept so that a move back
// into them can be served: in memory up to 4 MiB, beyond that in an unlinked
// temporary file, and never more than a limit. It lies below the streams of
// the support library and uses the C library alone, so it tells its caller
// what went wrong and leaves the wording to it.
#ifndef QUORVEL_KEEP_H
#define QUORVEL_KEEP_H

#include <cstddef>
#include <cstdint>

// Where the temporary file goes: $TMPDIR, or /tmp when it is not set.
const char* temporaryDirectory();

class KeepStore {
public:
    enum class Result {
        Done,
        OverLimit,        // keeping the bytes would pass the limit
        NoMemory,         // the memory part could not grow
        NoTemporaryFile,  // the temporary file could not be created
        WriteFailed,      // the temporary file refused the bytes
        ReadFailed        // the temporary file did not give them back
    };

    // Keeps what follows input position `start`, at most `limit` bytes.
    KeepStore(uint64_t start, uint64_t limit);
    ~KeepStore();
    KeepStore(const KeepStore&) = delete;
    KeepStore& operator=(const KeepStore&) = delete;

    uint64_t start() const { return _start; }
    uint64_t end() const { return _start + _length; }
    bool holds(uint64_t pos) const { return pos >= _start && pos < end(); }
    // A limit below what is kept already refuses every further byte.
    void limit(uint64_t bytes) { _limit = bytes; }
    // How many more bytes may be kept.
    uint64_t room() const { return _limit > _length ? _limit - _length : 0; }

    // Keeps the n bytes that follow end(). Unless the result is Done nothing
    // is added, so what was kept before stays readable.
    Result append(const char* s, size_t n);
    // Copies the kept bytes from pos on into dest, at most n of them, and
    // sets `copied` to their number.
    // REQUIRES: holds(pos)
    Result copy(uint64_t pos, char* dest, size_t n, size_t& copied) const;
    // The platform error behind the last NoTemporaryFile, WriteFailed or
    // ReadFailed, or 0.
    int error() const { return _error; }

private:
    Result appendToMemory(const char* s, size_t n);
    // Records errno as the reason and returns the result.
    Result failed(Result result) const;
    Result spill();

    uint64_t _start;
    uint64_t _length;
    uint64_t _limit;
    char* _memory;
    size_t _capacity;
    int _fd;  // the temporary file once the bytes outgrow memory, else -1
    mutable int _error;
};

#endif
