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

// Receives the nodes of a walk that a tree does not keep (UdfTree::stream).
class UdfNodeSink {
public:
    virtual ~UdfNodeSink() {}
    // Node `number` of the walk, with its n.extentCount extents; the
    // extents are valid while the call runs, the names as long as the tree.
    virtual void take(const UdfNode& n, uint32_t number, const UdfExtent* extents) = 0;
};

class UdfTree : private UdfVisitor {
public:
    UdfTree() {}
    UdfTree(const UdfTree&) = delete;
    UdfTree& operator=(const UdfTree&) = delete;

    // Walks the reader's tree (REQUIRES: reader.open() succeeded) into this
    // one, which must be empty. Throws what the walk throws.
    void read(UdfReader& reader);
    // Walks as read() does but keeps no node: hands each to `sink` in the
    // order of the walk. The tree keeps the names and link targets alone,
    // and its size stays 0.
    void stream(UdfReader& reader, UdfNodeSink& sink);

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
    UdfNodeSink* _sink = nullptr;  // while stream() runs
    uint32_t _count = 0;           // the nodes of the walk so far
    size_t _extentCount = 0;       // the extents of every node so far, kept or not
};

#endif
