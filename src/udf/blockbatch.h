// Blocks of an image read ahead, many in one read: the blocks a reader
// will soon ask for, sorted by their place in the image and read in runs of
// consecutive blocks, then served from memory to the reads that fall inside
// one of them. Every other read goes to the source under it, so a reader
// sees the same bytes and the same failures through it as without it.
#ifndef QUORVEL_BLOCKBATCH_H
#define QUORVEL_BLOCKBATCH_H

#include "support/common.h"
#include "udf/blocksource.h"

class BlockBatch : public BlockSource {
public:
    // Holds at most `capacity` blocks of `blockSize` bytes (capacity 0: it
    // reads nothing ahead). The source stays the caller's.
    BlockBatch(BlockSource& source, size_t blockSize, size_t capacity);

    size_t capacity() const { return _capacity; }
    // Forgets what it held and reads the blocks that start at these image
    // offsets (at most capacity(); the rest are passed over), sorting the
    // offsets in place. A run the image does not hold is left out, for the
    // read that asks for it to fail at the source.
    void fetch(uint64_t* offsets, size_t n);

    bool read(uint64_t offset, void* dst, size_t n) override;
    uint64_t size() const override { return _source.size(); }

private:
    // Consecutive blocks read together: `length` bytes from image offset
    // `offset`, held from byte `at` of the buffer.
    struct Run {
        uint64_t offset;
        uint64_t length;
        size_t at;
    };

    void readRun(uint64_t offset, size_t blocks, size_t& used);

    BlockSource& _source;
    const size_t _blockSize;
    const size_t _capacity;
    mystl::vector<uint8_t> _buffer;  // capacity blocks, once something is fetched
    mystl::vector<Run> _runs;        // by offset
};

#endif
