// Directory records and directories: one record read into a DirEntry, the
// records of one directory extent in a Directory, every directory of the
// image in Directories, and the listings that -l and -l -v print.
#ifndef QUORVEL_DIRECTORY_H
#define QUORVEL_DIRECTORY_H

#include "support/common.h"
#include "support/namepool.h"
#include "iso/pathtable.h"
#include "support/zisofs.h"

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

// What a name space beyond ISO 9660 (Rock Ridge) records about a file: its
// kind, attributes, times, link target and relocation.
struct RecordExtras {
    static const uint16_t ATTRIBUTES = 1 << 0;  // mode, links, owner and group are known
    static const uint16_t DEVICE = 1 << 1;
    static const uint16_t MODIFIED = 1 << 2;
    static const uint16_t ACCESSED = 1 << 3;
    static const uint16_t SYMLINK = 1 << 4;
    static const uint16_t CHILD = 1 << 5;      // stands for the directory relocated to childBlock
    static const uint16_t RELOCATED = 1 << 6;  // the relocated directory itself, where it was moved to
    static const uint16_t PARENT = 1 << 7;     // a relocated directory's ".." naming its real parent
    static const uint16_t NAMED = 1 << 8;      // the host name is an NM entry's
    static const uint16_t ENCODED = 1 << 9;    // the data is stored as `*data` says (ZF, Z2, SF)

    uint16_t flags;
    uint16_t targetLength;
    const char* target;
    uint32_t mode;
    uint32_t links;
    uint32_t uid;
    uint32_t gid;
    uint32_t deviceHigh;
    uint32_t deviceLow;
    int64_t modified;
    int64_t accessed;
    uint32_t modifiedNanoseconds;
    uint32_t accessedNanoseconds;
    uint32_t childBlock;
    uint32_t parentBlock;
    // Kept apart, as few records have one.
    const DataMark* data;

    bool has(uint16_t flag) const { return (flags & flag) != 0; }
};

class DirEntry;

// How a file's data is stored: the mark of its ZF, Z2 or SF entry, or
// nullptr for data that the extent holds as it is. A directory's mark means
// nothing and is not given.
const DataMark* dataMarkOf(const DirEntry& e);

// Turns each record into its name in the chosen name space (and what else
// that space records), as the directories are read.
class RecordDecoder {
public:
    virtual ~RecordDecoder() {}
    // `record` holds the whole record as it lies in the image, `length` bytes.
    virtual void decode(const uint8_t* record, size_t length, DirEntry& e, NamePool& pool) = 0;
};

class DirEntry {
public:
    DirEntry();

    // Reads one record; its identifier is kept in `names`, and `decoder`,
    // when there is one, gives it its host name.
    int read(istream2& s, NamePool& names, RecordDecoder* decoder = nullptr);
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
    // The name in the chosen name space; it may hold any byte, a zero too.
    const char* hostName() const { return _hostName; }
    size_t hostNameLength() const { return _hostNameLength; }
    void hostName(const char* name, size_t length);
    // The number after the identifier's ';', or 0.
    uint16_t version() const { return _version; }
    // What the name space adds, or nullptr.
    const RecordExtras* extras() const { return _extras; }
    void extras(const RecordExtras* x) { _extras = x; }
    // With `hostNames` the name line shows the host name.
    void dump(ostream2& os, bool hostNames = false) const;

private:
    SFile _dir;
    uint16_t _hostNameLength;
    uint16_t _version;
    const char* _name;
    const char* _hostName;
    const RecordExtras* _extras;
    uint32_t _parentLBA;
};

// Whether the two records give the same host name, byte for byte.
bool sameHostName(const DirEntry& a, const DirEntry& b);

class Directory;

// A file recorded in several sections has records of one name one after
// another, each but the last flagged. The last record of the file whose
// first record is d[first], and whether d[i] is a further section of the
// file recorded before it.
size_t lastSection(const Directory& d, size_t first);
bool isFurtherSection(const Directory& d, size_t i);

class Directory : public mystl::vector<DirEntry> {
public:
    // Reads the extent that starts at block `offset`; no record is taken from
    // at or beyond byte `imageEnd`. `names` keeps the identifiers. Returns the
    // byte where the extent ends.
    uint64_t read(istream2& s, uint32_t offset, uint64_t imageEnd, NamePool& names,
                  RecordDecoder* decoder = nullptr);
    // With `hostNames` the records show their host names; with `tree`, the
    // records that leave that tree (relocations) are left out.
    void list(ostream2& os, int mode, bool hostNames = false, const DirectoryPaths* tree = nullptr) const;
    void snort();
    static bool sortLBA(const DirEntry& p1, const DirEntry& p2);

private:
    uint64_t extentEnd(const DirEntry& self, uint64_t start, uint64_t imageEnd) const;
};

class Directories : public mystl::vector<Directory> {
public:
    // Reads every directory the path table names, in block order; each
    // directory block is read once.
    void read(istream2& is, const PathTable& pt, uint64_t imageEnd, RecordDecoder* decoder = nullptr);
    void list(ostream2& os, int mode, bool hostNames = false, const DirectoryPaths* tree = nullptr) const;
    // The place of the directory that starts at block `lba`, or size().
    size_t find(uint32_t lba) const;
    NamePool& pool() { return _names; }

private:
    NamePool _names;
};

#endif
