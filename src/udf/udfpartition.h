// Where the logical blocks of a UDF logical volume's partitions lie in the
// image: straight after the partition's start (type 1 maps), the same with
// packets moved elsewhere by a sparing table (sparable maps), or wherever the
// metadata file's data lies (metadata maps).
#ifndef QUORVEL_UDFPARTITION_H
#define QUORVEL_UDFPARTITION_H

#include "udf/blocksource.h"
#include "support/common.h"

// A run of a file's bytes: recorded in the image at `offset`, or zeros (an
// extent allocated but not recorded, or not allocated at all). A recorded
// run's first byte lies in logical block `block` of partition reference
// `partition`, which the descriptors recorded there name as their location.
struct UdfExtent {
    enum Kind : uint8_t { RECORDED, ZEROS };
    Kind kind;
    uint16_t partition;
    uint32_t block;
    uint64_t offset;
    uint64_t length;
};

// A buffer of n zero bytes, for reading blocks into.
mystl::vector<uint8_t> udfBuffer(size_t n);

// One entry of a sparing table: the packet that starts at logical block
// `original` is recorded at the image's block `mapped`.
struct UdfSparing {
    uint32_t original;
    uint32_t mapped;
};

// The partition maps of one logical volume, by partition reference number
// (the order of the maps in the logical volume descriptor).
class UdfPartitions {
public:
    explicit UdfPartitions(uint32_t blockSize) : _blockSize(blockSize) {}

    // Each adds the next reference: `length` blocks from image block `start`.
    void addPhysical(uint32_t start, uint32_t length);
    // Packets of `packetLength` blocks (REQUIRES: >= 1); those that start
    // at an original of `table` lie at its mapped block instead.
    void addSparable(uint32_t start, uint32_t length, uint32_t packetLength, const mystl::vector<UdfSparing>& table);
    // Blocks that are those of a metadata file, given later by setMetadataFile.
    void addMetadata();
    // The data of the metadata file behind the metadata map `ref`, in order.
    // REQUIRES: ref names a map made by addMetadata.
    void setMetadataFile(uint16_t ref, const mystl::vector<UdfExtent>& data);

    size_t count() const { return _maps.size(); }
    uint32_t blockSize() const { return _blockSize; }
    // Appends the image runs of the `length` bytes that start at logical
    // block `block` of reference `ref` to `out`. Returns why they cannot be
    // found (a reference that does not exist, blocks beyond the partition,
    // metadata not recorded), or null.
    const char* locate(uint16_t ref, uint32_t block, uint64_t length, mystl::vector<UdfExtent>& out) const;
    // Reads logical block `block` of `ref` to dst (blockSize() bytes); throws
    // "Broken UDF <name> at block <block>: ..." when it cannot.
    void readBlock(BlockSource& source, uint16_t ref, uint32_t block, uint8_t* dst, const char* name) const;

private:
    enum Kind : uint8_t { PHYSICAL, SPARABLE, METADATA };
    struct Map {
        Kind kind;
        uint32_t start;
        uint64_t length;  // in blocks
        uint32_t packetLength;
        mystl::vector<UdfSparing> sparing;  // sorted by original
        mystl::vector<UdfExtent> metadata;
        mystl::vector<uint64_t> metadataStarts;  // each extent's first byte in the file
    };

    const char* locateSparable(const Map& m, uint16_t ref, uint32_t block, uint64_t length,
                               mystl::vector<UdfExtent>& out) const;
    const char* locateMetadata(const Map& m, uint16_t ref, uint32_t block, uint64_t length,
                               mystl::vector<UdfExtent>& out) const;
    void append(uint16_t ref, uint32_t block, uint64_t offset, uint64_t length, mystl::vector<UdfExtent>& out) const;

    uint32_t _blockSize;
    mystl::vector<Map> _maps;
};

#endif
