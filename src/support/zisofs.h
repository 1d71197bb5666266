// zisofs and zisofs2: file data stored as zlib-compressed blocks behind a
// header and a table of block pointers, as Rock Ridge ZF and Z2 entries mark
// it. The decoder reads the stored bytes once, forwards, so that a pipe
// serves them as well as a file, and keeps no more than one block and a
// window of pointers in memory, whatever the file's size. The stored bytes
// come from the image's extents; the decoded ones go to a file, with holes,
// or to a stream.
#ifndef QUORVEL_ZISOFS_H
#define QUORVEL_ZISOFS_H

#include "support/common.h"

class KeepStore;

// How a file's data is stored, as its system use entries say.
enum class DataEncoding : uint8_t {
    PLAIN,    // the extent holds the data itself
    ZISOFS,   // ZF "pz": zisofs version 1
    ZISOFS2,  // ZF or Z2 "PZ": zisofs2 with zlib
    UNKNOWN,  // an entry that changes the data in a way not decoded here
};

// What a ZF or Z2 entry (or another entry that changes the data) says.
struct DataMark {
    DataEncoding encoding;
    char entry[2];      // the entry's signature: "ZF", "Z2", "SF"
    char algorithm[2];  // for ZF and Z2 the algorithm's two characters
    uint8_t headerQuads;  // header size / 4
    uint8_t blockLog2;
    uint64_t size;  // the size of the decoded data
};

// The extents that Rock Ridge marks as compressed, for the trees that name
// the same data without entries of their own (Joliet, UDF).
class MarkedExtents {
public:
    void add(uint64_t start, uint64_t length, const DataMark& mark);
    // Once everything is added.
    void sort();
    bool empty() const { return _extents.empty(); }
    // The mark of the extent of exactly these bytes, or nullptr.
    const DataMark* find(uint64_t start, uint64_t length) const;

private:
    struct Extent {
        uint64_t start;
        uint64_t length;
        DataMark mark;
    };
    static bool byStart(const Extent& a, const Extent& b) { return a.start < b.start; }
    mystl::vector<Extent> _extents;
};

// The name that --json and the messages give an encoding.
const char* encodingName(DataEncoding encoding);

// Reads the ZF/Z2 entry at `e`, `length` bytes (its head included), into
// `mark`; false when the entry is too short for what it must hold.
bool readDataMark(const uint8_t* e, size_t length, DataMark& mark);

// The stored bytes of one file, served in order.
class StoredBytes {
public:
    virtual ~StoredBytes() {}
    // The number of stored bytes.
    virtual uint64_t length() const = 0;
    // Fills dest with the next n stored bytes; returns how many there were,
    // fewer only where the stored bytes end.
    virtual size_t read(uint8_t* dest, size_t n) = 0;
};

// Where the decoded data goes, in order.
class DecodedSink {
public:
    virtual ~DecodedSink() {}
    // Each returns false when the bytes could not be written.
    virtual bool write(const uint8_t* data, size_t n) = 0;
    // n bytes of zeros, which a file can leave as a hole.
    virtual bool zeros(uint64_t n) = 0;
};

// The stored bytes of a file from the image: its extents one after the
// other, each reached by a move of the input, so that a pipe serves them
// when they lie in order.
class ExtentBytes : public StoredBytes {
public:
    explicit ExtentBytes(istream2& s) : _s(s) {}
    void add(uint64_t start, uint64_t length);
    uint64_t length() const override { return _length; }
    size_t read(uint8_t* dest, size_t n) override;
    // Whether the image ended inside the extents.
    bool ended() const { return _ended; }

private:
    struct Extent {
        uint64_t start;
        uint64_t length;
    };
    istream2& _s;
    mystl::vector<Extent> _extents;
    uint64_t _length = 0;
    size_t _extent = 0;
    uint64_t _within = 0;
    bool _ended = false;
};

// The stored bytes of a file that lie in one run of a seekable input, each
// read with pread at its place, so that threads share one descriptor.
class PreadBytes : public StoredBytes {
public:
    PreadBytes(int fd, uint64_t at, uint64_t length) : _fd(fd), _at(at), _length(length) {}
    uint64_t length() const override { return _length; }
    size_t read(uint8_t* dest, size_t n) override;
    // The platform error of a read that failed, or 0.
    int error() const { return _error; }
    // Whether the input ended inside the run.
    bool ended() const { return _ended; }
    uint64_t bytesRead() const { return _read; }

private:
    int _fd;
    uint64_t _at;
    uint64_t _length;
    uint64_t _read = 0;
    int _error = 0;
    bool _ended = false;
};

// Decoded data into a new file, written at its offsets through the
// descriptor: zeros are left as holes, which finish() completes with the
// file's length. Where space was taken ahead for the whole file, the holes
// give it back.
class FileSink : public DecodedSink {
public:
    explicit FileSink(int fd, bool reserved = false) : _fd(fd), _reserved(reserved) {}
    bool write(const uint8_t* data, size_t n) override;
    bool zeros(uint64_t n) override;
    bool finish();
    // The platform error of the first failure, or 0.
    int error() const { return _error; }

private:
    bool giveBackHoles();

    int _fd;
    bool _reserved;
    uint64_t _length = 0;
    uint64_t _holeStart = 0;  // of the zeros since the last data
    bool _holes = false;
    int _error = 0;
};

// Decoded data into a stream that can hold no holes: zeros are written.
class StreamSink : public DecodedSink {
public:
    explicit StreamSink(ofstream2& of) : _of(of) {}
    bool write(const uint8_t* data, size_t n) override;
    bool zeros(uint64_t n) override;

private:
    ofstream2& _of;
};

enum class ZisofsProblem {
    NONE,
    UNKNOWN_ENCODING,     // an encoding or algorithm that is not decoded here
    BAD_HEADER,           // the header's magic, sizes or fields are wrong
    HEADER_DISAGREES,     // the header and the Rock Ridge entry give other sizes
    POINTERS_OUT_OF_RANGE,  // the block pointers lie outside the stored bytes or go backwards
    BROKEN_BLOCK,         // a block is no complete zlib stream
    BLOCK_TOO_LARGE,      // a block decodes to more than the block size
    SIZE_NOT_GIVEN,       // the blocks do not give the declared size
    SHORT_DATA,           // the stored bytes end before what the table says
    POINTERS_NOT_KEPT,    // the temporary file that holds a large table failed
    OUTPUT_FAILED,        // the sink refused the data
};

// What a problem means, as a message names it.
const char* describe(ZisofsProblem problem);

// Decodes one file at a time; the buffers are kept from file to file. Once
// prepared, a decoder takes no memory for files that fit what it prepared
// for, so that the copy threads decode without a heap of their own.
class ZisofsDecoder {
public:
    // Bounds: the block sizes the formats allow, as log2.
    static const uint8_t SMALLEST_BLOCK_LOG2 = 15;
    static const uint8_t LARGEST_BLOCK_LOG2 = 17;
    static const uint8_t LARGEST_BLOCK2_LOG2 = 20;
    // The most block pointers kept in memory: a file of more keeps them in
    // a temporary file, beyond what prepare() made.
    static const size_t POINTERS_IN_MEMORY = 8192;

    ZisofsDecoder();
    ~ZisofsDecoder();
    ZisofsDecoder(const ZisofsDecoder&) = delete;
    ZisofsDecoder& operator=(const ZisofsDecoder&) = delete;

    // Makes the buffers and the zlib state for blocks of up to 2^blockLog2
    // bytes, once; decode() makes them as needed otherwise.
    void prepare(uint8_t blockLog2);
    // The memory prepare() takes for blocks of 2^blockLog2 bytes.
    static size_t memoryFor(uint8_t blockLog2);
    // Whether the file `mark` describes decodes within what was prepared.
    bool fitsPrepared(const DataMark& mark) const;

    // Decodes the stored bytes that `mark` describes into `sink`: exactly
    // mark.size bytes when the result is NONE. Reads every stored byte up to
    // the end of the last block, and none after it.
    ZisofsProblem decode(const DataMark& mark, StoredBytes& in, DecodedSink& out);

private:
    struct Layout;
    class Pointers;
    ZisofsProblem readHeader(const DataMark& mark, StoredBytes& in, Layout& layout);
    ZisofsProblem readPointers(StoredBytes& in, const Layout& layout, Pointers& table);
    ZisofsProblem decodeBlocks(StoredBytes& in, const Layout& layout, Pointers& table, DecodedSink& out);
    ZisofsProblem inflateBlock(StoredBytes& in, uint64_t stored, size_t blockSize, size_t expected,
                               DecodedSink& out);
    bool skipStored(StoredBytes& in, uint64_t n);
    static void* allocateForZlib(void* self, unsigned items, unsigned size);
    static void freeForZlib(void* self, void* p);

    struct z_stream_s* _stream;
    uint8_t* _input;
    uint8_t* _output;
    size_t _outputCapacity;
    uint64_t* _pointers;
    // zlib's state and window come from here, handed out in turn.
    uint8_t* _arena;
    size_t _arenaUsed;
};

#endif
