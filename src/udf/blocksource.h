// Random access to an image's bytes for readers that jump about (UDF), kept
// apart from where the bytes come from: a file, a device, a pipe, or memory
// in tests.
#ifndef QUORVEL_BLOCKSOURCE_H
#define QUORVEL_BLOCKSOURCE_H

#include "support/common.h"

// An image as bytes that can be read at any offset. The reader that uses one
// does not own it.
class BlockSource {
public:
    // The size of an image whose end is not known until it is read (a pipe).
    static const uint64_t UNKNOWN_SIZE = UINT64_MAX;

    virtual ~BlockSource() {}
    // Copies the n bytes that start at `offset` to dst; false when the image
    // does not hold them all (dst may then be partly written).
    virtual bool read(uint64_t offset, void* dst, size_t n) = 0;
    // The image's size in bytes, or UNKNOWN_SIZE.
    virtual uint64_t size() const = 0;
};

// The bytes of a file or device read with pread, so that the descriptor's
// own position is never moved. The descriptor stays the caller's.
class FileBlockSource : public BlockSource {
public:
    // The image starts `start` bytes into the file. The size is taken once:
    // a regular file's from fstat, a block device's from the device.
    explicit FileBlockSource(int fd, uint64_t start = 0);
    bool read(uint64_t offset, void* dst, size_t n) override;
    uint64_t size() const override { return _size; }

private:
    int _fd;
    uint64_t _start;
    uint64_t _size;
};

// The bytes of an input that may not seek (a pipe), served by moving the
// stream to each offset asked for: forwards always, backwards only within
// what the stream has kept (see istream2::retain). Its size is unknown.
class StreamBlockSource : public BlockSource {
public:
    explicit StreamBlockSource(istream2& s) : _s(s) {}
    bool read(uint64_t offset, void* dst, size_t n) override;
    uint64_t size() const override { return UNKNOWN_SIZE; }

private:
    istream2& _s;
};

#endif
