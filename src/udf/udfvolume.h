// A UDF volume's structure, from the anchor to the root directory: the
// volume recognition sequence, the anchor volume descriptor pointer, the
// volume descriptor sequence (its reserve copy when the main one is broken),
// the partitions and their maps, and the file set descriptor.
#ifndef QUORVEL_UDFVOLUME_H
#define QUORVEL_UDFVOLUME_H

#include "udf/blocksource.h"
#include "support/common.h"
#include "udf/udfpartition.h"

// Whether the volume recognition sequence announces UDF: an NSR02 or NSR03
// descriptor in an extended area (BEA01 to TEA01).
bool recognisesUdf(BlockSource& source);

// Whether the image holds a UDF volume: recognisesUdf, and an anchor volume
// descriptor pointer (on an image of unknown size, at block 256 only).
bool hasUdf(BlockSource& source);

// Bounds that no real volume comes near: descriptors in a volume descriptor
// sequence (pointers to further extents included), and bytes of a sparing
// table.
const size_t UDF_MAX_VOLUME_DESCRIPTORS = 256;
const size_t UDF_MAX_SPARING_TABLE = size_t(1) << 20;

class UdfVolume {
public:
    UdfVolume() : _blockSize(0), _partitions(BLOCK_SIZE), _rootRef(0), _rootBlock(0) {}

    // Reads the volume's structure. Throws Failure, naming the descriptor and
    // its block, when the image holds no volume this reader can read.
    void open(BlockSource& source);

    uint32_t blockSize() const { return _blockSize; }
    const UdfPartitions& partitions() const { return _partitions; }
    // The primary volume descriptor's volume identifier.
    const string2& volumeIdentifier() const { return _volumeIdentifier; }
    // The logical volume descriptor's identifier (what systems show as the label).
    const string2& logicalVolumeIdentifier() const { return _logicalVolumeIdentifier; }
    // Where the root directory's file entry is.
    uint16_t rootPartition() const { return _rootRef; }
    uint32_t rootBlock() const { return _rootBlock; }

private:
    struct Partition {
        uint16_t number;
        uint32_t start;
        uint32_t length;
        uint32_t sequenceNumber;
    };
    // What the volume descriptor sequence holds, the prevailing descriptor of
    // each kind (the one with the highest sequence number).
    struct Sequence {
        mystl::vector<uint8_t> primary;
        uint32_t primaryBlock = 0;
        uint32_t primaryNumber = 0;
        mystl::vector<uint8_t> logical;
        uint32_t logicalBlock = 0;
        uint32_t logicalNumber = 0;
        mystl::vector<Partition> partitions;
    };
    // A metadata map waiting for the partition below it.
    struct MetadataMap {
        uint16_t ref;
        uint16_t partitionNumber;
        uint32_t file;
        uint32_t mirror;
    };

    void readAnchor(BlockSource& source, uint32_t& mainStart, uint32_t& mainLength, uint32_t& reserveStart,
                    uint32_t& reserveLength);
    void readSequence(BlockSource& source, uint32_t start, uint32_t length, Sequence& s) const;
    void keep(const uint8_t* d, uint32_t block, Sequence& s) const;
    void readMaps(BlockSource& source, const Sequence& s);
    uint16_t readMap(BlockSource& source, const Sequence& s, const uint8_t* map,
                     mystl::vector<MetadataMap>& metadata);
    uint16_t below(const Sequence& s, const mystl::vector<uint16_t>& numbers, const mystl::vector<MetadataMap>& metadata,
                   const MetadataMap& m) const;
    void readSparableMap(BlockSource& source, const Sequence& s, const uint8_t* map);
    void readMetadataFile(BlockSource& source, uint16_t below, const MetadataMap& m);
    const Partition& partition(const Sequence& s, uint16_t number) const;
    void readFileSet(BlockSource& source, const Sequence& s);

    uint32_t _blockSize;
    UdfPartitions _partitions;
    string2 _volumeIdentifier;
    string2 _logicalVolumeIdentifier;
    uint16_t _rootRef;
    uint32_t _rootBlock;
};

#endif
