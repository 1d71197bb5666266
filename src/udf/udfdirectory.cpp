// A UDF directory's identifiers, read a window at a time, and its file
// entries read ahead.
#include "udf/udfdirectory.h"

#include "udf/udftag.h"

namespace {
// File identifier descriptor: the tag, the file version, the file
// characteristics, the identifier's length, the ICB (a long_ad), the length
// of the implementation use field; then that field, the identifier, and
// padding to a multiple of 4 bytes.
const size_t FID_CHARACTERISTICS = 18;
const size_t FID_NAME_LENGTH = 19;
const size_t FID_ICB_BLOCK = 24;
const size_t FID_ICB_PARTITION = 28;
const size_t FID_USE_LENGTH = 36;
const size_t FID_HEAD = 38;

const uint8_t HIDDEN = 0x01;
const uint8_t DELETED = 0x04;
const uint8_t PARENT = 0x08;

const char* const IDENTIFIER = "file identifier";

// The identifier's length with its padding, from its head.
uint64_t paddedLength(const uint8_t* fid) {
    uint64_t unpadded = FID_HEAD + le16(fid + FID_USE_LENGTH) + fid[FID_NAME_LENGTH];
    return (unpadded + 3) / 4 * 4;
}
}  // namespace

bool UdfIdentifier::hidden() const { return (characteristics & HIDDEN) != 0; }

bool UdfIdentifier::passedOver() const { return (characteristics & (DELETED | PARENT)) != 0; }

UdfDirectory::UdfDirectory(BlockSource& source, const UdfFileEntry& file, uint64_t icb, uint32_t block,
                           uint32_t blockSize, mystl::vector<uint8_t>& window, BlockBatch* batch)
    : extents(file.extents()), size(file.size()), icb(icb), block(block), _source(source), _blockSize(blockSize),
      _reader(source, extents), _window(window), _windowReader(source, extents), _windowed(!window.empty()),
      _batch(batch) {}

bool UdfDirectory::next(uint8_t* scratch, UdfIdentifier& id) {
    if (_position >= size)
        return false;
    uint64_t left = size - _position;
    const uint8_t* fid = nullptr;
    if (left < FID_HEAD || !_reader.blockAt(_position, _blockSize, id.at) ||
        (fid = bytesAt(_position, FID_HEAD, scratch, 0)) == nullptr)
        brokenUdf("directory", block, "a file identifier cut short");
    uint64_t unpadded = FID_HEAD + le16(fid + FID_USE_LENGTH) + fid[FID_NAME_LENGTH];
    uint64_t padded = paddedLength(fid);
    if (padded > _blockSize)
        brokenUdf(IDENTIFIER, id.at, "longer than a block");
    if (unpadded > left)
        brokenUdf(IDENTIFIER, id.at, "cut short by the end of its directory");
    size_t length = size_t(padded < left ? padded : left);
    fid = bytesAt(_position, length, scratch, FID_HEAD);
    if (fid == nullptr)
        brokenUdf(IDENTIFIER, id.at, "the image ends inside it");
    UdfTag(fid, length).check(UDF_FILE_IDENTIFIER, id.at, IDENTIFIER);
    _position += length;
    id.characteristics = fid[FID_CHARACTERISTICS];
    id.block = le32(fid + FID_ICB_BLOCK);
    id.partition = le16(fid + FID_ICB_PARTITION);
    id.name = fid + FID_HEAD + le16(fid + FID_USE_LENGTH);
    id.nameLength = fid[FID_NAME_LENGTH];
    _last = Place{id.partition, id.block};
    return true;
}

// The n bytes from `at` (REQUIRES: n is at most a block and within the
// data), from the window, read again from `at` when it does not hold them
// all. A window that cannot be read, as where the image ends inside it, is
// given up for good: from then on each identifier is read on its own, the
// head and then the rest into `scratch` (`into` says how much of it holds
// the head already), so it fails where it fails and not sooner.
const uint8_t* UdfDirectory::bytesAt(uint64_t at, size_t n, uint8_t* scratch, size_t into) {
    if (_windowed) {
        if (at >= _windowStart && at - _windowStart <= _windowLength && n <= _windowLength - (at - _windowStart))
            return &_window[size_t(at - _windowStart)];
        size_t length = size_t(size - at < _window.size() ? size - at : _window.size());
        if (_windowReader.read(at, &_window[0], length)) {
            _windowStart = at;
            _windowLength = length;
            return &_window[0];
        }
        _windowed = false;
        _windowLength = 0;
        // The head came from the window: read it here too.
        into = 0;
    }
    return _reader.read(at + into, scratch + into, n - into) ? scratch : nullptr;
}

BlockSource& UdfDirectory::entries(const UdfPartitions& partitions) {
    if (_batch == nullptr || _batch->capacity() == 0)
        return _source;
    if (_nextAhead < _aheadCount && _ahead[_nextAhead] == _last)
        ++_nextAhead;
    else
        fetchAhead(partitions);
    return *_batch;
}

// The places of the entries that the identifiers after the one just read
// name, as far as the window holds them whole. Each step goes on by an
// identifier's length, at least its head, within the window.
size_t UdfDirectory::placesAhead(Place* out, size_t max) const {
    if (!_windowed || _position < _windowStart || _position - _windowStart > _windowLength)
        return 0;
    const uint64_t end = _windowStart + _windowLength;
    size_t n = 0;
    for (uint64_t at = _position; n < max && end - at >= FID_HEAD;) {
        const uint8_t* fid = &_window[size_t(at - _windowStart)];
        uint64_t padded = paddedLength(fid);
        if (padded > _blockSize || padded > end - at)
            break;
        if ((fid[FID_CHARACTERISTICS] & (DELETED | PARENT)) == 0)
            out[n++] = Place{le16(fid + FID_ICB_PARTITION), le32(fid + FID_ICB_BLOCK)};
        at += padded;
    }
    return n;
}

// The entry just named and those after it are read together; a place that
// is not one run of the image is left to be read on its own.
void UdfDirectory::fetchAhead(const UdfPartitions& partitions) {
    size_t capacity = _batch->capacity() < BATCH ? _batch->capacity() : BATCH;
    _ahead[0] = _last;
    _aheadCount = 1 + placesAhead(_ahead + 1, capacity - 1);
    _nextAhead = 1;
    uint64_t offsets[BATCH];
    size_t found = 0;
    for (size_t k = 0; k < _aheadCount; ++k) {
        _runs.clear();
        if (partitions.locate(_ahead[k].partition, _ahead[k].block, _blockSize, _runs) == nullptr &&
            _runs.size() == 1)
            offsets[found++] = _runs[0].offset;
    }
    _batch->fetch(offsets, found);
}
