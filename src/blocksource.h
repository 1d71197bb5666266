// Random access to an image's bytes for readers that jump about (UDF), kept
// apart from where the bytes come from: a file, a device, or memory in tests.
#ifndef QUORVEL_BLOCKSOURCE_H
#define QUORVEL_BLOCKSOURCE_H

#include "common.h"

// An image as bytes that can be read at any offset. The reader that uses one
// does not own it.
class BlockSource {
public:
    virtual ~BlockSource() {}
    // Copies the n bytes that start at `offset` to dst; false when the image
    // does not hold them all (dst may then be partly written).
    virtual bool read(uint64_t offset, void* dst, size_t n) = 0;
    // The image's size in bytes.
    virtual uint64_t size() const = 0;
};

// The bytes of a file or device read with pread, so that the descriptor's
// own position is never moved. The descriptor stays the caller's.
class FileBlockSource : public BlockSource {
public:
    // The size is taken once, from fstat: a regular file's.
    explicit FileBlockSource(int fd);
    bool read(uint64_t offset, void* dst, size_t n) override;
    uint64_t size() const override { return _size; }

private:
    int _fd;
    uint64_t _size;
};

#endif
