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

class DirEntry {
public:
    DirEntry();

    int read(istream2& s);
    string2 fn() const;
    // The cleaned identifier itself, which names the file on the host.
    const string2& storedName() const { return _fn; }
    bool isDir() const { return Flags(_dir.flags).test(Flags::DIRECTORY); }
    bool test(int flag) const { return Flags(_dir.flags).test(flag); }
    SFile dir() const { return _dir; }
    uint32_t lba() const { return le32(_dir.lbaLE); }
    uint32_t dataLength() const { return le32(_dir.dataLengthLE); }
    bool isSelf() const;
    void parentLBA(uint32_t n) { _parentLBA = n; }
    uint32_t parentLBA() const { return _parentLBA; }
    void dump(ostream2& os) const;

    // Further sections of a file recorded in several extents, kept by the
    // image model: where they start in its list, and how many there are.
    void sections(uint32_t first, uint32_t count) {
        _firstSection = first;
        _sectionCount = count;
    }
    uint32_t firstSection() const { return _firstSection; }
    uint32_t sectionCount() const { return _sectionCount; }

private:
    string2 _fn;
    SFile _dir;
    uint64_t _offset;
    uint32_t _parentLBA;
    uint32_t _firstSection;
    uint32_t _sectionCount;
};

class Directory : public mystl::vector<DirEntry> {
public:
    // Reads the extent that starts at block `offset`; no record is taken from
    // at or beyond byte `imageEnd`.
    void read(istream2& s, uint32_t offset, uint64_t imageEnd);
    void list(ostream2& os, int mode) const;
    void snort();
    static bool sortLBA(const DirEntry& p1, const DirEntry& p2);

private:
    uint64_t extentEnd(const DirEntry& self, uint64_t start, uint64_t imageEnd) const;
};

class Directories : public mystl::vector<Directory> {
public:
    void read(istream2& is, const PathTable& pt, uint64_t imageEnd);
    void list(ostream2& os, int mode) const;
};

#endif
