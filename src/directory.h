// Directory records and directories: one record read into a DirEntry, the
// records of one directory extent in a Directory, every directory of the
// image in Directories, and the listings that -l and -l -v print.
#ifndef QUORVEL_DIRECTORY_H
#define QUORVEL_DIRECTORY_H

#include "common.h"
#include "pathtable.h"

// The 33-byte fixed head of a directory record as it lies in the image.
struct SFile {
    uint8_t length;
    uint8_t extendedLength;
    uint8_t lbaLE[4];
    uint8_t lbaBE[4];
    uint8_t dataLengthLE[4];
    uint8_t dataLengthBE[4];
    uint8_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t min;
    uint8_t sec;
    uint8_t timezone;
    uint8_t flags;
    uint8_t interleavedFileUnit;
    uint8_t interleavedGapSize;
    uint8_t volSeqNumLE[2];
    uint8_t volSeqNumBE[2];
    uint8_t fnLength;
};
static_assert(sizeof(SFile) == 33, "a directory record head is 33 bytes");

class Flags : public bitset<8> {
public:
    static const int DIRECTORY = 1;
    static const int ASSOCIATED = 2;
    static const int MULTI_EXTENT = 7;

    explicit Flags(uint8_t flags) : bitset<8>(flags) {}
    void dump(ostream2& os) const;
};

// Names of the records, stored one after another in large chunks that never
// move, so a record holds a pointer and memory grows with the names' bytes,
// not with a fixed field per record.
class NamePool {
public:
    NamePool() : _chunk(nullptr), _used(0), _size(0) {}
    NamePool(const NamePool&) = delete;
    NamePool& operator=(const NamePool&) = delete;
    ~NamePool();

    // A copy of the n bytes at s, with a terminating zero, alive as long as the pool.
    const char* keep(const char* s, size_t n);

private:
    static const size_t CHUNK = 1 << 16;

    char* _chunk;  // the newest chunk; its first bytes link to the one before
    size_t _used;
    size_t _size;
};

class DirEntry {
public:
    DirEntry();

    // Reads one record; its identifier is kept in `names`.
    int read(istream2& s, NamePool& names);
    string2 fn() const;
    // The cleaned identifier itself, which names the file on the host.
    const char* storedName() const { return _name; }
    bool isDir() const { return Flags(_dir.flags).test(Flags::DIRECTORY); }
    bool test(int flag) const { return Flags(_dir.flags).test(flag); }
    const SFile& dir() const { return _dir; }
    uint32_t lba() const { return le32(_dir.lbaLE); }
    uint32_t dataLength() const { return le32(_dir.dataLengthLE); }
    bool isSelf() const;
    // Whether the identifier is the single byte 1, which names the parent.
    bool isParent() const;
    void parentLBA(uint32_t n) { _parentLBA = n; }
    uint32_t parentLBA() const { return _parentLBA; }
    void dump(ostream2& os) const;

private:
    SFile _dir;
    const char* _name;
    uint32_t _parentLBA;
};

class Directory : public mystl::vector<DirEntry> {
public:
    // Reads the extent that starts at block `offset`; no record is taken from
    // at or beyond byte `imageEnd`. `names` keeps the identifiers. Returns the
    // byte where the extent ends.
    uint64_t read(istream2& s, uint32_t offset, uint64_t imageEnd, NamePool& names);
    void list(ostream2& os, int mode) const;
    void snort();
    static bool sortLBA(const DirEntry& p1, const DirEntry& p2);

private:
    uint64_t extentEnd(const DirEntry& self, uint64_t start, uint64_t imageEnd) const;
};

class Directories : public mystl::vector<Directory> {
public:
    // Reads every directory the path table names, in block order; each
    // directory block is read once.
    void read(istream2& is, const PathTable& pt, uint64_t imageEnd);
    void list(ostream2& os, int mode) const;

private:
    NamePool _names;
};

#endif
