// The pool that names and link targets are kept in: bytes stored one after
// another in chunks that never move, so that what holds a name holds a
// pointer and memory grows with the names' bytes.
#ifndef QUORVEL_NAMEPOOL_H
#define QUORVEL_NAMEPOOL_H

#include "support/common.h"

// Names, stored one after another in large chunks that never
// move, so a record holds a pointer and memory grows with the names' bytes,
// not with a fixed field per record.
class NamePool {
public:
    NamePool() : _chunk(nullptr), _used(0), _size(0) {}
    NamePool(const NamePool&) = delete;
    NamePool& operator=(const NamePool&) = delete;
    ~NamePool();

    // A copy of the n bytes at s, with a terminating zero, alive as long as the pool.
    const char* keep(const char* s, size_t n);
    // Room for one object of `size` bytes at the given alignment, alive as
    // long as the pool.
    void* allocate(size_t size, size_t align);

private:
    char* room(size_t n, size_t align);

    static const size_t CHUNK = 1 << 16;

    char* _chunk;  // the newest chunk; its first bytes link to the one before
    size_t _used;
    size_t _size;
};

#endif
