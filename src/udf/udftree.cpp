// The UDF tree gathered from a walk.
#include "udf/udftree.h"

void UdfTree::stream(UdfReader& reader, UdfNodeSink& sink) {
    _sink = &sink;
    try {
        reader.walk(*this);
    } catch (...) {
        _sink = nullptr;
        throw;
    }
    _sink = nullptr;
}

// The walk goes depth first, so the directory of an entry d levels down is
// the d-th directory on the current path. Every entry of the walk becomes a
// node, so the walk's numbers are the nodes' numbers. A node takes its
// extents with it once the sink has it.
void UdfTree::visit(const UdfEntry& entry) {
    const mystl::vector<UdfName>& path = entry.path();
    const UdfFileEntry& f = entry.file();
    if (_count >= UINT32_MAX - 1)
        throw Failure("The UDF tree holds more entries than this reader takes");
    UdfNode n;
    n.depth = uint32_t(path.size());
    while (_open.size() > n.depth)
        _open.pop_back();
    n.parent = path.empty() ? 0 : _open[_open.size() - 1];
    const UdfName* name = path.empty() ? nullptr : &path[path.size() - 1];
    n.name = name == nullptr ? "" : _pool.keep(name->c_str(), name->length());
    n.nameLength = uint16_t(name == nullptr ? 0 : name->length());
    n.target = entry.target().length() == 0 ? "" : _pool.keep(entry.target().c_str(), entry.target().length());
    n.targetLength = uint16_t(entry.target().length());
    n.type = f.type();
    n.recordedType = f.recordedType();
    n.mode = f.mode();
    n.links = f.links();
    n.uid = f.uid();
    n.gid = f.gid();
    n.size = f.size();
    n.icb = entry.icb();
    n.icbBlock = entry.icbBlock();
    n.firstName = entry.firstNumber();
    n.modified = f.modified();
    n.accessed = f.accessed();
    n.firstExtent = uint32_t(_extents.size());
    n.extentCount = 0;
    if (n.type == UdfFileType::FILE)
        addExtents(n, f.extents());
    if (n.type == UdfFileType::DIRECTORY && n.firstName == entry.number())
        _open.push_back(entry.number());
    ++_count;
    _sink->take(n, entry.number(), n.extentCount > 0 ? &_extents[n.firstExtent] : nullptr);
    while (_extents.size() > n.firstExtent)
        _extents.pop_back();
}

// Runs that continue one another in the image are held as one.
void UdfTree::addExtents(UdfNode& n, const mystl::vector<UdfExtent>& extents) {
    for (const UdfExtent& e : extents) {
        if (e.length == 0)
            continue;
        if (n.extentCount > 0) {
            UdfExtent& last = _extents[_extents.size() - 1];
            bool continues = last.kind == e.kind && (e.kind == UdfExtent::ZEROS || last.offset + last.length == e.offset);
            if (continues) {
                last.length += e.length;
                continue;
            }
        }
        if (_extentCount >= UDF_MAX_TREE_EXTENTS)
            throw Failure("The files of the UDF tree have more extents than this reader takes");
        _extents.push_back(e);
        ++_extentCount;
        ++n.extentCount;
    }
}
