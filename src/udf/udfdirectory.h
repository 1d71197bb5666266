// One UDF directory as the walk reads it: its file identifiers in order,
// read from its data a window at a time, so that a directory of thousands
// of entries costs a few reads and not two for each identifier; and the
// file entries those identifiers name, read ahead together (BlockBatch)
// where they lie side by side, as they mostly do.
#ifndef QUORVEL_UDFDIRECTORY_H
#define QUORVEL_UDFDIRECTORY_H

#include "support/common.h"
#include "udf/blockbatch.h"
#include "udf/blocksource.h"
#include "udf/udffile.h"
#include "udf/udfpartition.h"

// A file identifier as the walk needs it, valid until the next one is read.
struct UdfIdentifier {
    uint8_t characteristics;
    uint16_t partition;
    uint32_t block;              // of the file entry it names
    uint32_t at;                 // the identifier's own block
    const uint8_t* name;         // the identifier as recorded (compressed unicode)
    size_t nameLength;
    bool hidden() const;
    // A deleted identifier, or the one of the parent directory.
    bool passedOver() const;
};

class UdfDirectory {
public:
    // Bounds that keep what a directory reads ahead small: bytes of its
    // data in the window, and file entries in the batch.
    static constexpr size_t WINDOW = 16 * 1024;
    static constexpr size_t BATCH = 32;

    // The directory whose file entry (at `block`, of place `icb`) is
    // `file`. `window` (the caller's, at least a block long, or empty) is
    // where its data is read a window at a time; when it is empty each
    // identifier is read on its own, as from a pipe, where reading ahead
    // would pull the stream on. `batch` (the caller's, or null) is where the
    // file entries are read ahead.
    UdfDirectory(BlockSource& source, const UdfFileEntry& file, uint64_t icb, uint32_t block, uint32_t blockSize,
                 mystl::vector<uint8_t>& window, BlockBatch* batch);
    UdfDirectory(const UdfDirectory&) = delete;
    UdfDirectory& operator=(const UdfDirectory&) = delete;

    bool atEnd() const { return _position >= size; }
    // Reads the next identifier into `id`, through `scratch` (a block) if
    // it must; false at the directory's end. Throws "Broken UDF ..." at an
    // identifier cut short, longer than a block or whose tag does not hold.
    bool next(uint8_t* scratch, UdfIdentifier& id);
    // The source to read the file entry of the identifier just read from:
    // the batch, holding it and the entries of the identifiers after it as
    // far as the window shows them, or the image itself.
    BlockSource& entries(const UdfPartitions& partitions);

    const mystl::vector<UdfExtent> extents;
    const uint64_t size;
    const uint64_t icb;
    const uint32_t block;  // of its file entry

private:
    struct Place {
        uint16_t partition;
        uint32_t block;
        bool operator==(const Place& p) const { return partition == p.partition && block == p.block; }
    };

    const uint8_t* bytesAt(uint64_t at, size_t n, uint8_t* scratch, size_t into);
    size_t placesAhead(Place* out, size_t max) const;
    void fetchAhead(const UdfPartitions& partitions);

    BlockSource& _source;
    const uint32_t _blockSize;
    uint64_t _position = 0;  // of the next identifier in the data
    // Where each identifier's block is found, and its bytes once the window
    // cannot be read; positions only go on.
    UdfDataReader _reader;
    // The window holds the data from _windowStart, _windowLength bytes; it
    // is read through a reader of its own, which goes back to the start of
    // an identifier the window cut.
    mystl::vector<uint8_t>& _window;
    UdfDataReader _windowReader;
    uint64_t _windowStart = 0;
    size_t _windowLength = 0;
    bool _windowed;
    // What the batch holds: the places of the entries named from the
    // identifier that asked for it on, and the one the walk comes to next.
    BlockBatch* _batch;
    Place _last = {0, 0};  // the place the identifier just read names
    Place _ahead[BATCH];
    size_t _aheadCount = 0;
    size_t _nextAhead = 0;
    mystl::vector<UdfExtent> _runs;  // where a place lies, found for the batch
};

#endif
