// Blocks read ahead in runs: which reads reach the image, and that every
// read gives the image's bytes, or fails where the image does.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "udf/blockbatch.h"

namespace {

const size_t BLOCK = 512;

// Blocks 0 to 39, each filled with bytes that say where they are; counts
// the reads that reach it.
class CountingSource : public BlockSource {
public:
    CountingSource() {
        for (size_t i = 0; i < 40 * BLOCK; ++i)
            bytes.push_back(char(i * 7 + i / BLOCK));
    }
    bool read(uint64_t offset, void* dst, size_t n) override {
        ++reads;
        if (offset > bytes.size() || n > bytes.size() - offset)
            return false;
        std::copy(bytes.begin() + long(offset), bytes.begin() + long(offset + n), static_cast<char*>(dst));
        return true;
    }
    uint64_t size() const override { return bytes.size(); }

    std::string bytes;
    size_t reads = 0;
};

// Whether the batch gives the image's n bytes at `offset`, and how many
// reads of the image that took.
size_t readsFor(BlockBatch& batch, CountingSource& source, uint64_t offset, size_t n) {
    size_t before = source.reads;
    std::string got(n, '\0');
    EXPECT_TRUE(batch.read(offset, &got[0], n)) << offset;
    EXPECT_EQ(source.bytes.substr(size_t(offset), n), got) << offset;
    return source.reads - before;
}

TEST(BlockBatch, ReadsRunsOfConsecutiveBlocksOnce) {
    CountingSource source;
    BlockBatch batch(source, BLOCK, 8);
    std::vector<uint64_t> offsets;
    for (uint64_t b : {5, 3, 4, 3, 9, 10, 20})
        offsets.push_back(b * BLOCK);
    batch.fetch(offsets.data(), offsets.size());
    EXPECT_EQ(3u, source.reads);  // 3 to 5, 9 and 10, 20
    for (uint64_t b : {3, 4, 5, 9, 10, 20})
        EXPECT_EQ(0u, readsFor(batch, source, b * BLOCK, BLOCK)) << b;
    EXPECT_EQ(0u, readsFor(batch, source, 3 * BLOCK + 100, 2 * BLOCK));  // inside one run
    EXPECT_EQ(0u, readsFor(batch, source, 20 * BLOCK + BLOCK - 1, 1));
    // Reads that leave a run, or lie outside every run, go to the image.
    EXPECT_EQ(1u, readsFor(batch, source, 5 * BLOCK + 1, BLOCK));
    EXPECT_EQ(1u, readsFor(batch, source, 8 * BLOCK, 2 * BLOCK));
    EXPECT_EQ(1u, readsFor(batch, source, 6 * BLOCK, BLOCK));
    EXPECT_EQ(1u, readsFor(batch, source, 0, 10));
    // A second batch forgets the first.
    uint64_t again = 30 * BLOCK;
    batch.fetch(&again, 1);
    EXPECT_EQ(0u, readsFor(batch, source, 30 * BLOCK, BLOCK));
    EXPECT_EQ(1u, readsFor(batch, source, 3 * BLOCK, BLOCK));
}

// The blocks beyond what it holds are passed over, those first given kept.
TEST(BlockBatch, HoldsNoMoreThanItsCapacity) {
    CountingSource source;
    BlockBatch batch(source, BLOCK, 2);
    uint64_t offsets[] = {7 * BLOCK, 1 * BLOCK, 2 * BLOCK};
    batch.fetch(offsets, 3);
    EXPECT_EQ(2u, source.reads);
    EXPECT_EQ(0u, readsFor(batch, source, 7 * BLOCK, BLOCK));
    EXPECT_EQ(0u, readsFor(batch, source, 1 * BLOCK, BLOCK));
    EXPECT_EQ(1u, readsFor(batch, source, 2 * BLOCK, BLOCK));

    BlockBatch none(source, BLOCK, 0);
    size_t before = source.reads;
    none.fetch(offsets, 3);
    EXPECT_EQ(before, source.reads);
    EXPECT_EQ(1u, readsFor(none, source, 7 * BLOCK, BLOCK));
}

// A run that runs past the end of the image is left out; a read in it
// fails as the image's own read does, and the other runs still serve.
TEST(BlockBatch, ARunTheImageDoesNotHoldIsLeftOut) {
    CountingSource source;
    BlockBatch batch(source, BLOCK, 8);
    uint64_t offsets[] = {38 * BLOCK, 39 * BLOCK, 40 * BLOCK, 12 * BLOCK};
    batch.fetch(offsets, 4);
    EXPECT_EQ(2u, source.reads);
    EXPECT_EQ(0u, readsFor(batch, source, 12 * BLOCK, BLOCK));
    EXPECT_EQ(1u, readsFor(batch, source, 38 * BLOCK, BLOCK));
    char block[BLOCK];
    EXPECT_FALSE(batch.read(40 * BLOCK, block, BLOCK));
    EXPECT_EQ(source.size(), batch.size());
}

}  // namespace
