// A UDF directory tree walked once and handed, node by node in the order of
// the walk (each directory before what it holds), to a sink that builds what
// a run reads; the names and link targets stay in the walk's pool. A
// directory named by a second identifier (a hard-linked directory) is a
// node that holds nothing: what it holds comes once, below its first name.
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

    // Walks the reader's tree (REQUIRES: reader.open() succeeded) and hands
    // each node to `sink` in the order of the walk, keeping the names and
    // link targets alone. Throws what the walk throws.
    void stream(UdfReader& reader, UdfNodeSink& sink);

private:
    void visit(const UdfEntry& entry) override;
    void addExtents(UdfNode& n, const mystl::vector<UdfExtent>& extents);

    mystl::vector<UdfExtent> _extents;  // of the node being handed over
    mystl::vector<uint32_t> _open;  // the directories on the current path, root first
    NamePool _pool;
    UdfNodeSink* _sink = nullptr;  // while stream() runs
    uint32_t _count = 0;           // the nodes of the walk so far
    size_t _extentCount = 0;       // the extents of every node so far, kept or not
};

#endif
