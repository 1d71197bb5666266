// The path table: the image's index of every directory, read from the
// little-endian copy, numbered in reading order, sorted by block, and used to
// build the host path of any directory.
#ifndef QUORVEL_PATHTABLE_H
#define QUORVEL_PATHTABLE_H

#include "support/common.h"
#include "host/filesys.h"

// The 8-byte head of a path table record as it lies in the image.
struct SPathEntry {
    uint8_t length;
    uint8_t extLength;
    uint8_t lba[4];
    uint8_t parent[2];
};
static_assert(sizeof(SPathEntry) == 8, "a path table record head is 8 bytes");

class PathEntry {
public:
    PathEntry();

    // With `ucs2` the name is a Joliet identifier, kept as UTF-8.
    void read(istream2& is, bool ucs2 = false);
    uint32_t offsetLBA() const { return le32(_pe.lba); }
    uint16_t parent() const { return le16(_pe.parent); }
    char* name() { return _name; }
    const char* name() const { return _name; }
    void index(int i) { _index = i; }
    int index() const { return _index; }
    bool compare(const PathEntry& p) const { return offsetLBA() == p.offsetLBA(); }
    void dump(ostream2& os) const;

private:
    SPathEntry _pe;
    char _name[string2::CAPACITY];
    int _index;
};

class PathTable : public mystl::vector<PathEntry> {
public:
    PathTable() : _offsetLBA(0), _size(0) {}

    // With `ucs2` the names are Joliet identifiers, kept as UTF-8.
    void read(istream2& is, uint32_t lba, size_t n, bool ucs2 = false);
    void snort();
    static bool wayToSort(const PathEntry& p1, const PathEntry& p2);

    const PathEntry& getByLBA(uint32_t lba) const;
    // The first entry of the directory at lba, or null where the table has none.
    const PathEntry* findByLBA(uint32_t lba) const;
    const PathEntry& getByIndex(int i) const;
    const PathEntry& root() const { return (*this)[0]; }
    bool isRoot(const PathEntry& pe) const { return pe.compare(root()); }
    FSPath recurse(uint32_t lba) const;
    // The byte length of the host path that recurse gives ("/A/B" is 4), found
    // without building it; fails like recurse for a directory it cannot reach.
    uint32_t hostPathLength(uint32_t lba) const;
    // Whether recurse and hostPathLength give the directory a path.
    bool reaches(uint32_t lba) const;
    void dump(ostream2& os) const;

private:
    void indexPositions();
    // Ends the run: the table `what` (a fact about it) `number`.
    [[noreturn]] void fail(const char* what, uint32_t number) const;
    void measurePaths();
    size_t walkToKnownLength(size_t pos, mystl::vector<uint32_t>& chain);

    uint32_t _offsetLBA;
    size_t _size;
    // Where the entry with record number i stands, for i from 1; filled by snort.
    mystl::vector<uint32_t> _positionOfIndex;
    // The host path length of the entry at each position; filled by snort.
    mystl::vector<uint32_t> _pathLength;
};

// How the directories of one name space are named on the host: the path of
// each directory below the extraction root, found from its block.
class DirectoryPaths {
public:
    virtual ~DirectoryPaths() {}
    // Both fail like PathTable::recurse for a directory without a path.
    virtual FSPath path(uint32_t lba) const = 0;
    // The byte length of the host path ("/A/B" is 4).
    virtual uint32_t length(uint32_t lba) const = 0;
    // Whether the directory has a path, so that path and length succeed.
    virtual bool hasPath(uint32_t lba) const = 0;
    // Whether the directory is left out of the tree (Rock Ridge's relocation
    // directory, whose contents stand at their real places).
    virtual bool hidden(uint32_t) const { return false; }
    // The last level of a directory's path: the directory above it and its
    // name there. False for the root. REQUIRES: hasPath(lba).
    virtual bool lastLevel(uint32_t lba, uint32_t& parentLba, const char*& name, size_t& length) const = 0;
};

// The paths the path table gives: its names and parent numbers.
class PathTablePaths : public DirectoryPaths {
public:
    explicit PathTablePaths(const PathTable& pt) : _pt(pt) {}
    FSPath path(uint32_t lba) const override { return _pt.recurse(lba); }
    uint32_t length(uint32_t lba) const override { return _pt.hostPathLength(lba); }
    bool hasPath(uint32_t lba) const override { return _pt.reaches(lba); }
    bool lastLevel(uint32_t lba, uint32_t& parentLba, const char*& name, size_t& length) const override;

private:
    const PathTable& _pt;
};

#endif
