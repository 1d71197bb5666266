// zisofs and zisofs2 decoding.
#include "support/zisofs.h"

#include "support/keep.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <new>
#include <unistd.h>
#include <zlib.h>

namespace {
// Entry: head (4), algorithm (2), header size / 4 (1), log2 of the block
// size (1), then the size: version 1 in both byte orders (4 + 4), version 2
// as one 8-byte little-endian number.
const size_t MARK_LENGTH = 16;
const uint8_t MARK_VERSION_1 = 1;

const uint8_t MAGIC_1[8] = {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07};
const uint8_t MAGIC_2[8] = {0xEF, 0x22, 0x55, 0xA1, 0xBC, 0x1B, 0x95, 0xA0};
// Version 1 header: magic, size (4), header size / 4, log2 block size, two
// reserved bytes. Version 2: magic, header version, header size / 4,
// algorithm, log2 block size, size (8), four reserved bytes.
const size_t HEADER_1 = 16;
const size_t HEADER_2 = 24;
const uint8_t ZLIB_ALGORITHM = 1;

// Stored bytes are read, and pointers kept and fetched, in pieces of this size.
const size_t INPUT_PIECE = 64 << 10;
// At 8 bytes each, the widest pointers of a full window take 8 KiB, so readPointers can read them
// into the _input buffer of INPUT_PIECE bytes.
const size_t POINTER_WINDOW = 1024;

uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// Compares the bytes with themselves shifted by one: if the first is zero and each equals the
// next, all are. The test for n == 0 comes first because p[0] and n - 1 need at least one byte.
bool isZero(const uint8_t* p, size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }
}  // namespace

// Extents may come in any order, but sort must run after the last add and before find, which
// searches by halves.
void MarkedExtents::add(uint64_t start, uint64_t length, const DataMark& mark) {
    _extents.push_back(Extent{start, length, mark});
}

void MarkedExtents::sort() {
    mystl::heap_sort(_extents.begin(), _extents.end(), byStart);
}

// Finds the first extent at `start` by halving, then walks those that share the start until the
// length matches too. With (100, 10) and (100, 20) stored, a search for (100, 20) passes over the
// first. Null means no exact match; a range inside a marked extent does not count. The pointer
// refers into _extents, so adding or sorting afterwards may leave it pointing at something else.
const DataMark* MarkedExtents::find(uint64_t start, uint64_t length) const {
    size_t k = mystl::partitionPoint(_extents.size(), [&](size_t i) { return _extents[i].start < start; });
    for (; k < _extents.size() && _extents[k].start == start; ++k)
        if (_extents[k].length == length)
            return &_extents[k].mark;
    return nullptr;
}

const char* encodingName(DataEncoding encoding) {
    switch (encoding) {
    case DataEncoding::PLAIN: return "plain";
    case DataEncoding::ZISOFS: return "zisofs";
    case DataEncoding::ZISOFS2: return "zisofs2";
    case DataEncoding::UNKNOWN: return "unknown";
    }
    return "unknown";
}

// False only for an entry that is too short, and then `mark` is left as it was. An algorithm or
// version that is not recognized still gives true, with UNKNOWN, which decode turns down. The
// header size and block size are copied unchecked here; readHeader checks them against the data's
// own header.
bool readDataMark(const uint8_t* e, size_t length, DataMark& mark) {
    if (length < MARK_LENGTH)
        return false;
    mark.entry[0] = char(e[0]);
    mark.entry[1] = char(e[1]);
    mark.algorithm[0] = char(e[4]);
    mark.algorithm[1] = char(e[5]);
    mark.headerQuads = e[6];
    mark.blockLog2 = e[7];
    bool first = e[3] == MARK_VERSION_1;
    // Version 1 takes the first, little-endian copy of the size, so it stays within 32 bits; every
    // other version number is read as the 8-byte form.
    mark.size = first ? le32(e + 8) : le64(e + 8);
    if (first && mark.algorithm[0] == 'p' && mark.algorithm[1] == 'z')
        mark.encoding = DataEncoding::ZISOFS;
    else if (!first && mark.algorithm[0] == 'P' && mark.algorithm[1] == 'Z')
        mark.encoding = DataEncoding::ZISOFS2;
    else
        mark.encoding = DataEncoding::UNKNOWN;
    return true;
}

const char* describe(ZisofsProblem problem) {
    switch (problem) {
    case ZisofsProblem::NONE: return "no problem";
    case ZisofsProblem::UNKNOWN_ENCODING: return "its data is compressed in a way this tool does not decode";
    case ZisofsProblem::BAD_HEADER: return "its compression header is broken";
    case ZisofsProblem::HEADER_DISAGREES:
        return "its compression header and its Rock Ridge entry give different sizes";
    case ZisofsProblem::POINTERS_OUT_OF_RANGE:
        return "its compressed block pointers lie outside its data or go backwards";
    case ZisofsProblem::BROKEN_BLOCK: return "a compressed block is broken";
    case ZisofsProblem::BLOCK_TOO_LARGE: return "a compressed block decodes to more than the block size";
    case ZisofsProblem::SIZE_NOT_GIVEN: return "its compressed blocks do not give the size it declares";
    case ZisofsProblem::SHORT_DATA: return "its compressed data ends early";
    case ZisofsProblem::POINTERS_NOT_KEPT: return "its block pointers could not be kept in a temporary file";
    case ZisofsProblem::OUTPUT_FAILED: return "the output refused the data";
    }
    return "unknown problem";
}

// Extents are read back in the order they are added, as one run of bytes whose length is the sum
// of theirs.
void ExtentBytes::add(uint64_t start, uint64_t length) {
    _extents.push_back(Extent{start, length});
    _length += length;
}

// Fills `dest` from where the last call stopped, and returns fewer than n bytes only at the end of
// the range, at the file's end or on an error. Both _error and _ended last, so later calls then
// return 0. The offset goes with each pread, so the descriptor's own position is neither used nor
// moved.
size_t PreadBytes::read(uint8_t* dest, size_t n) {
    size_t done = 0;
    while (done < n && _read < _length && _error == 0 && !_ended) {
        size_t want = n - done < _length - _read ? n - done : size_t(_length - _read);
        ssize_t got = pread(_fd, dest + done, want, off_t(_at + _read));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            _error = errno;
        // Zero bytes before _length is reached means that the file is shorter than the range
        // given.
        _ended = got == 0;
        if (got <= 0)
            break;
        done += size_t(got);
        _read += uint64_t(got);
    }
    return done;
}

// Joins the extents: with extents of 10 and 5 bytes, a read of 12 takes 10 from the first and 2
// from the second, and the next read goes on from _within = 2.
size_t ExtentBytes::read(uint8_t* dest, size_t n) {
    size_t done = 0;
    while (done < n && _extent < _extents.size()) {
        const Extent& extent = _extents[_extent];
        // Also passes over an extent of length 0, which would otherwise ask the stream for no
        // bytes and never advance.
        if (_within == extent.length) {
            ++_extent;
            _within = 0;
            continue;
        }
        uint64_t left = extent.length - _within;
        size_t want = left < n - done ? size_t(left) : n - done;
        // The next extent need not follow the last one on the image, so the position is set for
        // each piece.
        _s.moveTo(extent.start + _within);
        _s.read(reinterpret_cast<char*>(dest + done), want);
        size_t got = _s.gcount();
        done += got;
        _within += got;
        if (got < want) {
            _ended = true;
            break;
        }
    }
    return done;
}

// Data goes at _length, which counts zeros not written as well, so a run of zeros before it stays
// a gap in the file. After a failure _error stays set, and all later calls return false without
// writing.
bool FileSink::write(const uint8_t* data, size_t n) {
    if (_error == 0 && !giveBackHoles())
        return false;
    for (size_t put = 0; put < n && _error == 0;) {
        ssize_t w = pwrite(_fd, data + put, n - put, off_t(_length + put));
        if (w < 0 && errno == EINTR)
            continue;
        // A write that takes nothing is turned into EIO, since repeating it could loop forever.
        if (w <= 0)
            _error = w < 0 ? errno : EIO;
        else
            put += size_t(w);
    }
    _length += n;
    _holeStart = _length;
    return _error == 0;
}

// Writes nothing, only moves the end on. The gap is dealt with by the next write or by finish, so
// a run of many zero blocks costs one hole and not one per block. False here reports an earlier
// failure.
bool FileSink::zeros(uint64_t n) {
    _length += n;
    _holes = true;
    return _error == 0;
}

// Space taken ahead for zeros is given back a run at a time; the file is
// first made as long as the run, since a host punches no hole past a file's
// end. A host that cannot punch holes keeps the space, which costs space
// but not the data.
bool FileSink::giveBackHoles() {
    // After 100 bytes of data and 50 of zeros, _holeStart is 100 and _length 150, so bytes 100 to
    // 149 are given back.
    if (_reserved && _length > _holeStart) {
        if (ftruncate(_fd, off_t(_length)) != 0)
            _error = errno;
        else if (fallocate(_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(_holeStart),
                           off_t(_length - _holeStart)) != 0 &&
                 errno != EOPNOTSUPP)
            _error = errno;
    }
    _holeStart = _length;
    return _error == 0;
}

// To be called after the last block; decode does not do it. Zeros at the very end have had no
// write after them, so without this ftruncate the file could stop at its last data byte and be too
// short.
bool FileSink::finish() {
    if (_error == 0 && _holes && giveBackHoles() && ftruncate(_fd, off_t(_length)) != 0)
        _error = errno;
    return _error == 0;
}

bool StreamSink::write(const uint8_t* data, size_t n) {
    _of.write(reinterpret_cast<const char*>(data), n);
    return _of.error() == 0;
}

// A stream cannot leave a gap, so the zeros are really written, in pieces of at most 64 KiB: 150
// KiB goes out as 64, 64 and 22.
bool StreamSink::zeros(uint64_t n) {
    static const char none[64 << 10] = {};
    while (n > 0 && _of.error() == 0) {
        size_t piece = n < sizeof(none) ? size_t(n) : sizeof(none);
        _of.write(none, piece);
        n -= piece;
    }
    return _of.error() == 0;
}

// Where the header puts the blocks.
struct ZisofsDecoder::Layout {
    uint64_t size;
    uint8_t blockLog2;
    size_t pointerWidth;
    // The table holds one pointer more than this, since a block ends where the next pointer says.
    uint64_t blocks;
    uint64_t tableStart;
    // The first byte after the table, and so the lowest value a pointer may have.
    uint64_t tableEnd;
    // The length of all stored bytes with header and table, and so the highest value a pointer may
    // have.
    uint64_t stored;
};

// Where the block pointers are kept: in the prepared memory, or for a file
// of more blocks in a temporary file, fetched a window at a time.
class ZisofsDecoder::Pointers {
public:
    // `memory` stays the decoder's and must hold POINTERS_IN_MEMORY values; `count` includes the
    // pointer that ends the last block. With more than fit, the memory is left alone and the
    // store, which this object owns, takes them.
    Pointers(uint64_t* memory, uint64_t count)
        : _memory(count <= POINTERS_IN_MEMORY ? memory : nullptr),
          _store(nullptr),
          _count(count),
          _kept(0),
          _windowStart(0),
          _windowCount(0) {
        if (_memory == nullptr)
            _store = new KeepStore(0, count * sizeof(uint64_t));
    }
    ~Pointers() { delete _store; }
    Pointers(const Pointers&) = delete;
    Pointers& operator=(const Pointers&) = delete;

    // False when the temporary file refuses them.
    bool append(const uint64_t* values, size_t n) {
        if (_memory != nullptr) {
            std::memcpy(_memory + _kept, values, n * sizeof(uint64_t));
            _kept += n;
            return true;
        }
        KeepStore::Result result = _store->append(reinterpret_cast<const char*>(values), n * sizeof(uint64_t));
        // Running out of memory is thrown, as elsewhere in the decoder, so that false means only a
        // store that failed otherwise.
        if (result == KeepStore::Result::NoMemory)
            throw std::bad_alloc();
        return result == KeepStore::Result::Done;
    }

    // A miss loads a window that begins at i, which suits decodeBlocks asking in rising order: of
    // 3000 pointers, 0, 1024 and 2048 cause a fetch, the last of 952. _windowCount starts at 0, so
    // the first call always fetches. i must be below _count.
    bool at(uint64_t i, uint64_t& value) {
        if (_memory != nullptr) {
            value = _memory[i];
            return true;
        }
        if (i < _windowStart || i >= _windowStart + _windowCount) {
            uint64_t left = _count - i;
            size_t count = left < WINDOW ? size_t(left) : WINDOW;
            size_t copied = 0;
            if (_store->copy(i * sizeof(uint64_t), reinterpret_cast<char*>(_window), count * sizeof(uint64_t),
                             copied) != KeepStore::Result::Done ||
                copied != count * sizeof(uint64_t))
                return false;
            _windowStart = i;
            _windowCount = count;
        }
        value = _window[i - _windowStart];
        return true;
    }

private:
    static const size_t WINDOW = 1024;
    uint64_t* _memory;
    KeepStore* _store;
    uint64_t _count;
    uint64_t _kept;
    uint64_t _window[WINDOW];
    uint64_t _windowStart;
    size_t _windowCount;
};

namespace {
// zlib takes its state and one 32 KiB window for inflating.
const size_t ZLIB_ARENA = 64 << 10;

// Rounds up without adding to the size first, which could overflow. A size of 100000 with log2 15
// gives 3 whole blocks and 1696 bytes over, so 4. log2 must be below 64.
uint64_t blocksOf(uint64_t size, uint8_t log2) {
    return (size >> log2) + ((size & ((uint64_t(1) << log2) - 1)) != 0 ? 1 : 0);
}
}  // namespace

ZisofsDecoder::ZisofsDecoder()
    : _stream(nullptr), _input(nullptr), _output(nullptr), _outputCapacity(0), _pointers(nullptr),
      _arena(nullptr), _arenaUsed(0) {}

ZisofsDecoder::~ZisofsDecoder() {
    // Must come before the arena is deleted, because zlib's state lies in it.
    if (_stream != nullptr)
        inflateEnd(_stream);
    delete _stream;
    delete[] _input;
    delete[] _output;
    delete[] _pointers;
    delete[] _arena;
}

// Hands out the arena from front to back, each piece rounded up to 16 bytes to keep the next one
// aligned: a request for 100 takes 112. When the arena is used up the null result makes zlib
// report a lack of memory, which prepare and inflateBlock turn into bad_alloc.
void* ZisofsDecoder::allocateForZlib(void* self, unsigned items, unsigned size) {
    ZisofsDecoder& d = *static_cast<ZisofsDecoder*>(self);
    size_t n = (size_t(items) * size + 15) / 16 * 16;
    if (n > ZLIB_ARENA - d._arenaUsed)
        return Z_NULL;
    void* p = d._arena + d._arenaUsed;
    d._arenaUsed += n;
    return p;
}

// The arena goes with the decoder.
void ZisofsDecoder::freeForZlib(void*, void*) {}

// The sum of what prepare allocates for this block size, so a buffer added there must be added
// here too.
size_t ZisofsDecoder::memoryFor(uint8_t blockLog2) {
    return INPUT_PIECE + (size_t(1) << blockLog2) + 1 + POINTERS_IN_MEMORY * sizeof(uint64_t) + ZLIB_ARENA +
           sizeof(z_stream);
}

// Allocates only what is still missing, and the output buffer only grows, so it may be called
// again for each file. Called ahead with the largest block size expected, it leaves decode no
// buffer to allocate for marks that pass fitsPrepared.
void ZisofsDecoder::prepare(uint8_t blockLog2) {
    size_t blockSize = size_t(1) << blockLog2;
    if (_input == nullptr)
        _input = new uint8_t[INPUT_PIECE];
    if (_pointers == nullptr)
        _pointers = new uint64_t[POINTERS_IN_MEMORY];
    if (_stream == nullptr) {
        if (_arena == nullptr)
            _arena = new uint8_t[ZLIB_ARENA];
        z_stream* stream = new z_stream();
        std::memset(stream, 0, sizeof(*stream));
        stream->zalloc = allocateForZlib;
        stream->zfree = freeForZlib;
        stream->opaque = this;
        // An earlier inflateInit that failed may have used part of the arena; nothing of it is in
        // use any more, so the count starts over.
        _arenaUsed = 0;
        if (inflateInit(stream) != Z_OK) {
            delete stream;
            throw std::bad_alloc();
        }
        // Set only once inflateInit has succeeded, so that the destructor never ends a stream that
        // was not begun.
        _stream = stream;
    }
    if (_outputCapacity < blockSize + 1) {
        // The old buffer goes first, to keep the peak low, and the members are reset before new,
        // which may throw: the destructor then finds null and not a deleted pointer.
        delete[] _output;
        _output = nullptr;
        _outputCapacity = 0;
        _output = new uint8_t[blockSize + 1];
        _outputCapacity = blockSize + 1;
    }
}

// The order of the tests matters: blockLog2 comes straight from the entry, and must be known to be
// below 64 before it is used as a shift. Prepared for log2 15 the output holds 32769 bytes, so a
// mark of 16, which needs 65537, does not fit.
bool ZisofsDecoder::fitsPrepared(const DataMark& mark) const {
    return _stream != nullptr && mark.blockLog2 < 64 && (size_t(1) << mark.blockLog2) + 1 <= _outputCapacity &&
           blocksOf(mark.size, mark.blockLog2) + 1 <= POINTERS_IN_MEMORY;
}

// The source can only be read forwards, so bytes are skipped by reading them into _input, whose
// contents are lost.
bool ZisofsDecoder::skipStored(StoredBytes& in, uint64_t n) {
    while (n > 0) {
        size_t want = n < INPUT_PIECE ? size_t(n) : INPUT_PIECE;
        if (in.read(_input, want) != want)
            return false;
        n -= want;
    }
    return true;
}

ZisofsProblem ZisofsDecoder::decode(const DataMark& mark, StoredBytes& in, DecodedSink& out) {
    if (mark.encoding != DataEncoding::ZISOFS && mark.encoding != DataEncoding::ZISOFS2)
        return ZisofsProblem::UNKNOWN_ENCODING;
    // readHeader may skip bytes through _input before the block size is known, so the buffers are
    // first made for the smallest block and grown below once the header has been checked.
    prepare(SMALLEST_BLOCK_LOG2);
    Layout layout;
    ZisofsProblem problem = readHeader(mark, in, layout);
    if (problem != ZisofsProblem::NONE)
        return problem;
    prepare(layout.blockLog2);
    Pointers table(_pointers, layout.blocks + 1);
    problem = readPointers(in, layout, table);
    if (problem != ZisofsProblem::NONE)
        return problem;
    return decodeBlocks(in, layout, table, out);
}

// The header must agree with the entry, and the pointer table it implies
// must fit in the stored bytes: that bounds the number of blocks, and so the
// declared size, by the stored bytes.
ZisofsProblem ZisofsDecoder::readHeader(const DataMark& mark, StoredBytes& in, Layout& layout) {
    bool second = mark.encoding == DataEncoding::ZISOFS2;
    size_t headerLength = second ? HEADER_2 : HEADER_1;
    uint8_t header[HEADER_2];
    layout.stored = in.length();
    // Too few bytes by the declared length is a broken header; a read that falls short of that
    // length is reported as data that ends early.
    if (layout.stored < headerLength)
        return ZisofsProblem::BAD_HEADER;
    if (in.read(header, headerLength) != headerLength)
        return ZisofsProblem::SHORT_DATA;
    uint8_t quads, log2;
    if (second) {
        if (std::memcmp(header, MAGIC_2, sizeof(MAGIC_2)) != 0 || header[8] != 0)
            return ZisofsProblem::BAD_HEADER;
        if (header[10] != ZLIB_ALGORITHM)
            return ZisofsProblem::UNKNOWN_ENCODING;
        quads = header[9];
        log2 = header[11];
        layout.size = le64(header + 12);
    } else {
        if (std::memcmp(header, MAGIC_1, sizeof(MAGIC_1)) != 0)
            return ZisofsProblem::BAD_HEADER;
        quads = header[12];
        log2 = header[13];
        layout.size = le32(header + 8);
    }
    uint8_t largest = second ? LARGEST_BLOCK2_LOG2 : LARGEST_BLOCK_LOG2;
    // Keeps log2 within the range that the shifts and the output buffer rely on, and the header no
    // shorter than its fixed part: for version 1, 4 quads are 16 bytes and pass, 3 are refused.
    if (size_t(quads) * 4 < headerLength || log2 < SMALLEST_BLOCK_LOG2 || log2 > largest)
        return ZisofsProblem::BAD_HEADER;
    if (quads != mark.headerQuads || log2 != mark.blockLog2 || layout.size != mark.size)
        return ZisofsProblem::HEADER_DISAGREES;
    layout.blockLog2 = log2;
    layout.pointerWidth = second ? 8 : 4;
    layout.blocks = blocksOf(layout.size, log2);
    layout.tableStart = uint64_t(quads) * 4;
    // Divides instead of multiplying the block count, which could overflow. With 100 bytes stored,
    // the table at 16 and pointers of 4 bytes, 21 pointers fit, so at most 20 blocks.
    if (layout.tableStart > layout.stored ||
        (layout.stored - layout.tableStart) / layout.pointerWidth < layout.blocks + 1)
        return ZisofsProblem::POINTERS_OUT_OF_RANGE;
    layout.tableEnd = layout.tableStart + (layout.blocks + 1) * layout.pointerWidth;
    if (!skipStored(in, layout.tableStart - headerLength))
        return ZisofsProblem::SHORT_DATA;
    return ZisofsProblem::NONE;
}

// The pointers are checked as they are read: the first at or after the
// table, each at or after the one before, the last within the stored bytes.
ZisofsProblem ZisofsDecoder::readPointers(StoredBytes& in, const Layout& layout, Pointers& table) {
    // Starting from the table's end lets the first pointer pass through the same test as the
    // others. As no pointer falls below the one before it, the subtractions in decodeBlocks cannot
    // wrap.
    uint64_t previous = layout.tableEnd;
    uint64_t values[POINTER_WINDOW];
    for (uint64_t done = 0; done < layout.blocks + 1;) {
        uint64_t left = layout.blocks + 1 - done;
        size_t count = left < POINTER_WINDOW ? size_t(left) : POINTER_WINDOW;
        size_t bytes = count * layout.pointerWidth;
        if (in.read(_input, bytes) != bytes)
            return ZisofsProblem::SHORT_DATA;
        for (size_t k = 0; k < count; ++k) {
            const uint8_t* p = _input + k * layout.pointerWidth;
            values[k] = layout.pointerWidth == 8 ? le64(p) : le32(p);
            if (values[k] < previous || values[k] > layout.stored)
                return ZisofsProblem::POINTERS_OUT_OF_RANGE;
            previous = values[k];
        }
        if (!table.append(values, count))
            return ZisofsProblem::POINTERS_NOT_KEPT;
        done += count;
    }
    return ZisofsProblem::NONE;
}

// Blocks in order; a block of no stored bytes is a block of zeros.
ZisofsProblem ZisofsDecoder::decodeBlocks(StoredBytes& in, const Layout& layout, Pointers& table,
                                          DecodedSink& out) {
    uint64_t blockSize = uint64_t(1) << layout.blockLog2;
    auto pointer = [&](uint64_t i, uint64_t& value) { return table.at(i, value); };
    uint64_t start = 0;
    if (!pointer(0, start))
        return ZisofsProblem::POINTERS_NOT_KEPT;
    // Bytes between the table and the first block are allowed and passed over. From here on `in`
    // stands at `start` whenever a block begins.
    if (!skipStored(in, start - layout.tableEnd))
        return ZisofsProblem::SHORT_DATA;
    for (uint64_t i = 0; i < layout.blocks; ++i) {
        uint64_t end;
        if (!pointer(i + 1, end))
            return ZisofsProblem::POINTERS_NOT_KEPT;
        uint64_t offset = i << layout.blockLog2;
        // Only the last block may be shorter: for a size of 100000 and log2 15, block 3 starts at
        // 98304 and must give 1696 bytes.
        size_t expected = size_t(layout.size - offset < blockSize ? layout.size - offset : blockSize);
        if (end == start) {
            if (!out.zeros(expected))
                return ZisofsProblem::OUTPUT_FAILED;
            continue;
        }
        ZisofsProblem problem = inflateBlock(in, end - start, size_t(blockSize), expected, out);
        if (problem != ZisofsProblem::NONE)
            return problem;
        start = end;
    }
    return ZisofsProblem::NONE;
}

// One zlib stream of `stored` bytes into at most one block; bytes after the
// stream's end, within the block's range, are passed over. The output has
// room for one byte more than a block, so that a block that decodes to more
// is seen.
ZisofsProblem ZisofsDecoder::inflateBlock(StoredBytes& in, uint64_t stored, size_t blockSize, size_t expected,
                                          DecodedSink& out) {
    // The reset keeps the memory zlib already has, which matters because freeForZlib gives nothing
    // back to the arena.
    z_stream& zs = *_stream;
    if (inflateReset(&zs) != Z_OK)
        return ZisofsProblem::BROKEN_BLOCK;
    size_t room = blockSize + 1;
    zs.next_out = _output;
    zs.avail_out = uInt(room);
    zs.next_in = _input;
    zs.avail_in = 0;
    uint64_t unread = stored;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (zs.avail_in == 0 && unread > 0) {
            size_t want = unread < INPUT_PIECE ? size_t(unread) : INPUT_PIECE;
            size_t got = in.read(_input, want);
            unread -= got;
            if (got != want)
                return ZisofsProblem::SHORT_DATA;
            zs.next_in = _input;
            zs.avail_in = uInt(got);
        }
        result = inflate(&zs, Z_NO_FLUSH);
        if (result == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (result == Z_STREAM_END)
            break;
        // A full buffer holds blockSize + 1 bytes, so the block is too large even though its
        // stream has not ended.
        if (zs.avail_out == 0)
            return ZisofsProblem::BLOCK_TOO_LARGE;
        // Z_BUF_ERROR only says that this call made no progress. It is no fault while more stored
        // bytes can be fetched, but with none left the stream can never end.
        bool stuck = result == Z_BUF_ERROR && zs.avail_in == 0 && unread == 0;
        if (result != Z_OK && !(result == Z_BUF_ERROR && !stuck))
            return ZisofsProblem::BROKEN_BLOCK;
        // All stored bytes are used up and there was still room for output, so the stream is cut
        // short.
        if (zs.avail_in == 0 && unread == 0)
            return ZisofsProblem::BROKEN_BLOCK;
    }
    size_t produced = room - zs.avail_out;
    if (produced > blockSize)
        return ZisofsProblem::BLOCK_TOO_LARGE;
    if (produced != expected)
        return ZisofsProblem::SIZE_NOT_GIVEN;
    // Brings `in` to the next block's start. Only bytes not yet fetched count: of 70000 stored,
    // with the stream ending in the first 65536, 4464 are skipped. This overwrites _input but
    // leaves _output for the write below.
    if (!skipStored(in, unread))
        return ZisofsProblem::SHORT_DATA;
    // A block reaches the sink only after its size has been checked; blocks before a broken one
    // have already gone out. One that decodes to zeros is passed on as such, so that a FileSink
    // can leave a hole.
    bool written = isZero(_output, produced) ? out.zeros(produced) : out.write(_output, produced);
    return written ? ZisofsProblem::NONE : ZisofsProblem::OUTPUT_FAILED;
}
