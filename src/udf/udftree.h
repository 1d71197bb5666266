// A UDF directory tree gathered from one walk and held compactly for the
// listings and the extraction: one node per entry in the order of the walk
// (each directory before what it holds), names and link targets kept once in
// a pool, and the data extents of every file in one array. A directory named
// by a second identifier (a hard-linked directory) is a node that holds
// nothing: what it holds stands once, below its first name.
#ifndef QUORVEL_UDFTREE_H
#define QUORVEL_UDFTREE_H

#include "support/common.h"
#include "support/namepool.h"
#include "udf/udf.h"

// Bound on the data extents of all files together, which the walk alone
// does not bound: a file entry with a million extents may be named by many
// identifiers.
const size_t UDF_MAX_TREE_EXTENTS = size_t(1) << 24;

// The owner of a file that the image leaves unspecified.
const uint32_t UDF_NO_OWNER = 4294967295u;

struct UdfNode {
    const char* name;    // in the pool; "" for the root
    const char* target;  // a symbolic link's target, in the pool; else ""
    uint32_t parent;     // the node of its directory; the root is its own
    uint32_t depth;      // levels below the root
    uint32_t firstExtent;
    uint32_t extentCount;  // of a plain file's data; 0 for every other type
    uint16_t nameLength;
    uint16_t targetLength;
    UdfFileType type;
    uint8_t recordedType;
    uint16_t mode;  // permission bits with set-user-ID, set-group-ID and sticky
    uint16_t links;
    uint32_t uid;  // UDF_NO_OWNER where unspecified
    uint32_t gid;
    uint64_t size;
    uint64_t icb;        // entries with the same one are hard links
    uint32_t icbBlock;   // of the file entry, in its partition
    uint32_t firstName;  // the node whose name the walk went into this directory by; else the node itself
    UdfTime modified;
    UdfTime accessed;
};

class UdfTree : private UdfVisitor {
public:
    UdfTree() {}
    UdfTree(const UdfTree&) = delete;
    UdfTree& operator=(const UdfTree&) = delete;

    // Walks the reader's tree (REQUIRES: reader.open() succeeded) into this
    // one, which must be empty. Throws what the walk throws.
    void read(UdfReader& reader);

    size_t size() const { return _nodes.size(); }
    // REQUIRES: i < size(); node 0 is the root.
    const UdfNode& operator[](size_t i) const { return _nodes[i]; }
    // The extents of a file's data, in order; adjacent recorded runs joined.
    const UdfExtent& extent(const UdfNode& n, uint32_t k) const { return _extents[n.firstExtent + k]; }
    // Every file's extents together: node n's are firstExtent to
    // firstExtent + extentCount - 1.
    size_t extentTotal() const { return _extents.size(); }
    const UdfExtent& extentAt(size_t g) const { return _extents[g]; }

    // Whether node i is a directory that an earlier node names too, and
    // so holds nothing here.
    bool isLinkedDirectory(uint32_t i) const { return _nodes[i].firstName != i; }
    // Names each such directory on `err` with the path it is held under;
    // returns how many were named.
    size_t reportLinkedDirectories(ostream2& err) const;

    // Writes "/A/B/NAME" for node i, each name escaped; nothing for the root.
    void writePath(ostream2& os, uint32_t i) const;
    // Puts "A/B/NAME" into out with its terminating zero and returns its
    // length; returns `capacity` when it does not fit in capacity - 1 bytes.
    size_t pathText(uint32_t i, char* out, size_t capacity) const;

private:
    void visit(const UdfEntry& entry) override;
    void addExtents(UdfNode& n, const mystl::vector<UdfExtent>& extents);

    mystl::vector<UdfNode> _nodes;
    mystl::vector<UdfExtent> _extents;
    mystl::vector<uint32_t> _open;  // the directories on the current path, root first
    NamePool _pool;
};

#endif
