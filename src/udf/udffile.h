// UDF file entries (plain and extended): a file's type, owner, permissions,
// times and size, and where its bytes are, from the allocation descriptors
// (short, long or extended, continued in allocation extent descriptors) or
// inside the entry itself.
#ifndef QUORVEL_UDFFILE_H
#define QUORVEL_UDFFILE_H

#include "udf/blocksource.h"
#include "support/common.h"
#include "udf/udfpartition.h"
#include "udf/udftime.h"

enum class UdfFileType : uint8_t { OTHER, DIRECTORY, FILE, SYMLINK, BLOCK_DEVICE, CHAR_DEVICE, FIFO, SOCKET };

// Bounds that no real file comes near: allocation descriptors of one file,
// and the allocation extent descriptors that continue them.
const size_t UDF_MAX_EXTENTS = size_t(1) << 20;
const size_t UDF_MAX_CONTINUATIONS = 4096;

class UdfFileEntry {
public:
    UdfFileEntry();

    // Reads the file entry at logical block `block` of partition reference
    // `ref` and finds its data. Throws "Broken UDF file entry at block N: ..."
    // (or names the allocation extent descriptor) when it cannot.
    void read(BlockSource& source, const UdfPartitions& partitions, uint16_t ref, uint32_t block);

    // The ICB's file type as recorded (4 directory, 5 file, 12 symbolic link...).
    uint8_t recordedType() const { return _recordedType; }
    UdfFileType type() const;
    uint64_t size() const { return _size; }
    // POSIX permission bits with set-user-ID, set-group-ID and sticky.
    uint16_t mode() const { return _mode; }
    // 4294967295 where the image leaves the owner unspecified.
    uint32_t uid() const { return _uid; }
    uint32_t gid() const { return _gid; }
    uint16_t links() const { return _links; }
    const UdfTime& modified() const { return _modified; }
    const UdfTime& accessed() const { return _accessed; }
    // The attribute time (the last change of the entry itself).
    const UdfTime& changed() const { return _changed; }
    // Whether the data is recorded inside the entry.
    bool embedded() const { return _embedded; }
    // The data, in order; the lengths add up to size().
    const mystl::vector<UdfExtent>& extents() const { return _extents; }

private:
    void forget();
    void readFields(const uint8_t* d, bool extended);
    void readAllocation(BlockSource& source, const UdfPartitions& partitions, const uint8_t* area, size_t length,
                        uint8_t adType);
    void addExtent(BlockSource& source, const UdfPartitions& partitions, uint32_t type, uint32_t length,
                   uint16_t ref, uint32_t at);
    void addEmbedded(const mystl::vector<UdfExtent>& blockRuns, size_t from);

    uint16_t _ref;
    uint32_t _block;
    uint8_t _recordedType;
    uint64_t _size;
    uint16_t _mode;
    uint32_t _uid;
    uint32_t _gid;
    uint16_t _links;
    UdfTime _modified;
    UdfTime _accessed;
    UdfTime _changed;
    bool _embedded;
    uint64_t _covered;  // bytes of the data found so far
    mystl::vector<UdfExtent> _extents;
    mystl::vector<uint8_t> _buffer;  // the entry's block
};

// Reads a file's data by its position, through its extents: front to back
// costs each extent once, and a step back the extents it goes back over.
class UdfDataReader {
public:
    UdfDataReader(BlockSource& source, const mystl::vector<UdfExtent>& extents)
        : _source(source), _extents(extents), _index(0), _start(0) {}
    // Copies n bytes from position `at` to dst. False when the extents do
    // not reach that far or the image ends.
    bool read(uint64_t at, uint8_t* dst, size_t n);
    // Finds the logical block that holds byte `at`, for checking the
    // location a descriptor records; false when the extents end before it.
    bool blockAt(uint64_t at, uint32_t blockSize, uint32_t& block);

private:
    bool seek(uint64_t at);

    BlockSource& _source;
    const mystl::vector<UdfExtent>& _extents;
    size_t _index;    // the extent of the last position sought
    uint64_t _start;  // its first byte's position in the data
};

#endif
