// The name pool.
#include "support/namepool.h"

NamePool::~NamePool() {
    while (_chunk != nullptr) {
        char* previous;
        mystl::memcpy(&previous, _chunk, sizeof(previous));
        delete[] _chunk;
        _chunk = previous;
    }
}

const char* NamePool::keep(const char* s, size_t n) {
    if (_chunk == nullptr || _size - _used < n + 1) {
        size_t size = sizeof(char*) + (n + 1 > CHUNK ? n + 1 : CHUNK);
        char* chunk = new char[size];
        mystl::memcpy(chunk, &_chunk, sizeof(_chunk));
        _chunk = chunk;
        _used = sizeof(char*);
        _size = size;
    }
    char* kept = room(n + 1, 1);
    mystl::memcpy(kept, s, n);
    kept[n] = 0;
    return kept;
}

void* NamePool::allocate(size_t size, size_t align) { return room(size, align); }

// Takes n bytes at the given alignment from the newest chunk, or from a new
// one when they do not fit; a chunk is at least CHUNK bytes.
char* NamePool::room(size_t n, size_t align) {
    size_t at = (_used + align - 1) / align * align;
    if (_chunk == nullptr || at > _size || _size - at < n) {
        size_t head = alignof(max_align_t);
        size_t size = head + (n > CHUNK ? n : CHUNK);
        char* chunk = new char[size];
        mystl::memcpy(chunk, &_chunk, sizeof(_chunk));
        _chunk = chunk;
        _size = size;
        at = head;
    }
    _used = at + n;
    return _chunk + at;
}
