// Reading a UDF file system: whether an image holds one, its identifiers, and
// a depth-first walk of its directory tree that hands each entry, with its
// path, attributes and the place of its data in the image, to a visitor.
//
// The walk holds the directories on the current path (each with its extents
// and how far its identifiers have been read) and the place of every
// directory it has gone into: it goes into each directory once, so a tree
// whose directories are named many times costs no more than its own
// entries. The data of a file is never read: each entry says where its
// bytes lie, for the caller to copy.
#ifndef QUORVEL_UDF_H
#define QUORVEL_UDF_H

#include "udf/blocksource.h"
#include "support/common.h"
#include "udf/udffile.h"
#include "udf/udfname.h"
#include "udf/udfvolume.h"

// Bounds that no real tree comes near: directory levels, file identifiers
// read in one walk (deleted ones included), and extents of the directories
// on the current path together.
const size_t UDF_MAX_DEPTH = 256;
const size_t UDF_MAX_IDENTIFIERS = size_t(1) << 22;
const size_t UDF_MAX_PATH_EXTENTS = size_t(1) << 20;

class UdfWalk;

// One entry of the tree, valid while the visitor that receives it runs.
class UdfEntry {
public:
    UdfEntry() : _path(nullptr), _hidden(false), _partition(0), _block(0), _number(0), _first(0) {}

    // The names from just below the root down to this entry, outermost
    // first; empty for the root itself. No name is empty, "." or "..", or
    // holds '/' or a zero byte.
    const mystl::vector<UdfName>& path() const { return *_path; }
    // Type, size, permissions, owner, times, and the extents of the data.
    const UdfFileEntry& file() const { return _file; }
    // A symbolic link's target; empty for every other type.
    const UdfText& target() const { return _target; }
    // The identifier's hidden flag.
    bool hidden() const { return _hidden; }
    // Where the file entry lies. Entries with the same place are hard links
    // to one file; icb() gives the place as one number.
    uint16_t icbPartition() const { return _partition; }
    uint32_t icbBlock() const { return _block; }
    uint64_t icb() const { return uint64_t(_partition) << 32 | _block; }
    // The entry's place in the walk: 0 for the root, then 1, 2, ... in the
    // order the visitor receives them.
    uint32_t number() const { return _number; }
    // For a directory that an earlier identifier of the walk named (a
    // hard-linked directory, which the walk does not go into again), the
    // number of that earlier entry; else number().
    uint32_t firstNumber() const { return _first; }

private:
    friend class UdfWalk;

    const mystl::vector<UdfName>* _path;
    UdfFileEntry _file;
    UdfText _target;
    bool _hidden;
    uint16_t _partition;
    uint32_t _block;
    uint32_t _number;
    uint32_t _first;
};

// Receives the entries of a walk.
class UdfVisitor {
public:
    virtual ~UdfVisitor() {}
    virtual void visit(const UdfEntry& entry) = 0;
};

// A UDF file system read from a block source, which stays the caller's.
class UdfReader {
public:
    explicit UdfReader(BlockSource& source) : _source(source) {}

    // Reads the volume's structure; throws Failure when there is no UDF
    // volume this reader can read.
    void open() { _volume.open(_source); }
    // REQUIRES for the rest: open() succeeded.
    const string2& volumeIdentifier() const { return _volume.volumeIdentifier(); }
    const string2& logicalVolumeIdentifier() const { return _volume.logicalVolumeIdentifier(); }
    uint32_t blockSize() const { return _volume.blockSize(); }
    // Visits the root, then every entry below it depth-first, each directory
    // before the entries it holds, which come in their recorded order.
    // Deleted identifiers and those of parent directories are passed over; a
    // directory named again is visited, but not gone into again (see
    // UdfEntry::firstNumber). Throws Failure, naming the descriptor and its
    // block, at the first broken one, or when a directory holds itself or
    // one above it.
    void walk(UdfVisitor& visitor);

private:
    BlockSource& _source;
    UdfVolume _volume;
};

#endif
