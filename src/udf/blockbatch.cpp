// Blocks of an image read ahead in runs.
#include "udf/blockbatch.h"

#include <cstring>

#include "udf/udfpartition.h"

namespace {
bool ascending(const uint64_t& a, const uint64_t& b) { return a < b; }
}  // namespace

BlockBatch::BlockBatch(BlockSource& source, size_t blockSize, size_t capacity)
    : _source(source), _blockSize(blockSize), _capacity(capacity) {}

// A block given twice is read once; a block that continues the one before
// it in the image joins its run.
void BlockBatch::fetch(uint64_t* offsets, size_t n) {
    _runs.clear();
    // The cut comes before the sort, so the offsets kept are the first given, not the lowest; the
    // buffer has room for no more.
    if (n > _capacity)
        n = _capacity;
    if (n == 0)
        return;
    if (_buffer.empty())
        _buffer = udfBuffer(_capacity * _blockSize);
    mystl::heap_sort(offsets, offsets + n, ascending);
    size_t unique = 1;
    for (size_t k = 1; k < n; ++k)
        if (offsets[k] != offsets[unique - 1])
            offsets[unique++] = offsets[k];
    size_t used = 0;
    size_t first = 0;
    // The pass at k == unique closes the last run. With blocks of 2048, offsets 0, 2048 and 8192
    // give a run of two blocks at k = 2 and one of one block at k = 3.
    for (size_t k = 1; k <= unique; ++k)
        if (k == unique || offsets[k] != offsets[k - 1] + _blockSize) {
            readRun(offsets[first], k - first, used);
            first = k;
        }
}

void BlockBatch::readRun(uint64_t offset, size_t blocks, size_t& used) {
    size_t length = blocks * _blockSize;
    // A failed run leaves `used` as it was, so the next run overwrites its bytes.
    if (!_source.read(offset, &_buffer[used], length))
        return;
    _runs.push_back(Run{offset, length, used});
    used += length;
}

bool BlockBatch::read(uint64_t offset, void* dst, size_t n) {
    size_t k = mystl::partitionPoint(_runs.size(), [&](size_t i) { return _runs[i].offset <= offset; });
    if (k > 0) {
        const Run& run = _runs[k - 1];
        // Testing n first keeps the subtraction from wrapping. In a run of 4096 bytes, 2000 bytes
        // from 3000 on do not fit (3000 > 2096) and come from the source.
        if (n <= run.length && offset - run.offset <= run.length - n) {
            std::memcpy(dst, &_buffer[run.at + size_t(offset - run.offset)], n);
            return true;
        }
    }
    return _source.read(offset, dst, n);
}
