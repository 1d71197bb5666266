// The Rock Ridge tree's directory paths.
#include "iso/rrpaths.h"

namespace {
const char* const NOT_A_DIRECTORY = "it is not a directory of the image";
const char* const NOT_LED_TO = "no record leads to it, or a relocation points nowhere";
const char* const IN_A_CYCLE = "its parents lead round in a cycle";

// A record marked as relocated, and the place of the directory it stands in.
struct Relocated {
    uint32_t directory;
    const DirEntry* record;
};

[[noreturn]] void noPath(uint32_t lba, const char* why) {
    ostringstream2 text;
    text << "The Rock Ridge tree gives the directory at block " << lba << " no path: " << why;
    throw Failure(text.str());
}
}  // namespace

RockRidgePaths::RockRidgePaths(const Directories& directories, uint32_t rootLba) {
    _nodes.reserve(directories.size());
    for (const Directory& d : directories)
        _nodes.push_back(Node{d[0].parentLBA(), NONE, "", 0, false});
    _root = uint32_t(find(rootLba));
    // Records of directories marked as relocated, with their directory's
    // place: linked once every child link has been.
    mystl::vector<Relocated> relocated;
    for (uint32_t position = 0; position < directories.size(); ++position) {
        const Directory& d = directories[position];
        for (size_t i = 2; i < d.size(); ++i) {
            const DirEntry& e = d[i];
            const RecordExtras* x = e.extras();
            if (x != nullptr && x->has(RecordExtras::RELOCATED)) {
                if (e.isDir())
                    relocated.push_back(Relocated{position, &e});
                continue;
            }
            if (x != nullptr && x->has(RecordExtras::CHILD))
                link(x->childBlock, position, e);
            else if (e.isDir())
                link(e.lba(), position, e);
        }
        hideRelocationDirectory(d, position);
    }
    // A directory marked as relocated that no child link leads to stands
    // where its own record is, the mark claiming a place that nothing gives
    // it (xorriso marks the relocation directory's own record so, to hide
    // it), unless that record stands in the relocation directory: a
    // relocated directory whose link is lost has no path.
    for (const Relocated& r : relocated)
        if (!_nodes[r.directory].hidden)
            link(r.record->lba(), r.directory, *r.record);
}

// The first record that leads to a directory names it; the root has none.
void RockRidgePaths::link(uint32_t child, uint32_t parent, const DirEntry& e) {
    size_t k = find(child);
    if (k == _nodes.size() || k == _root || _nodes[k].parent != NONE)
        return;
    _nodes[k].parent = parent;
    _nodes[k].name = e.hostName();
    _nodes[k].nameLength = uint16_t(e.hostNameLength());
}

// The directory that relocated directories were moved to holds nothing
// else: every record but its own two is marked as relocated.
void RockRidgePaths::hideRelocationDirectory(const Directory& d, uint32_t position) {
    if (position == _root || d.size() <= 2)
        return;
    for (size_t i = 2; i < d.size(); ++i)
        if (d[i].extras() == nullptr || !d[i].extras()->has(RecordExtras::RELOCATED))
            return;
    _nodes[position].hidden = true;
}

size_t RockRidgePaths::find(uint32_t lba) const {
    size_t low = mystl::partitionPoint(_nodes.size(), [&](size_t i) { return _nodes[i].lba < lba; });
    return low < _nodes.size() && _nodes[low].lba == lba ? low : _nodes.size();
}

size_t RockRidgePaths::positionOf(uint32_t lba) const {
    size_t k = find(lba);
    if (k == _nodes.size())
        noPath(lba, NOT_A_DIRECTORY);
    return k;
}

// A name that holds a zero byte, or is too long for a path level, stands as
// an empty level, which the extraction refuses like any name that would
// leave its directory.
FSPath RockRidgePaths::path(uint32_t lba) const {
    FSPath path;
    size_t k = positionOf(lba);
    for (size_t steps = 0; k != _root; ++steps) {
        const Node& node = _nodes[k];
        if (node.parent == NONE)
            noPath(lba, NOT_LED_TO);
        if (steps >= _nodes.size())
            noPath(lba, IN_A_CYCLE);
        bool usable = node.nameLength <= string2::MAX_LENGTH && mystl::strlen(node.name) == node.nameLength;
        path.push_back(usable ? string2(node.name, node.nameLength) : string2());
        k = node.parent;
    }
    mystl::reverse(path.begin(), path.end());
    return path;
}

// Climbs to the nearest directory whose length is known, marking the way,
// then fills in the lengths on the way back: every directory is measured
// once, however deep the tree.
const char* RockRidgePaths::measure(uint32_t lba, uint32_t& measured) const {
    const uint32_t UNMEASURED = UINT32_MAX, MEASURING = UINT32_MAX - 1, LONGEST = UINT32_MAX - 2;
    if (_lengths.empty())
        for (size_t i = 0; i < _nodes.size(); ++i)
            _lengths.push_back(i == _root ? 0 : UNMEASURED);
    size_t k = find(lba);
    if (k == _nodes.size())
        return NOT_A_DIRECTORY;
    mystl::vector<uint32_t> chain;
    while (_lengths[k] == UNMEASURED) {
        if (_nodes[k].parent == NONE)
            return NOT_LED_TO;
        _lengths[k] = MEASURING;
        chain.push_back(uint32_t(k));
        k = _nodes[k].parent;
    }
    if (_lengths[k] == MEASURING) {
        for (uint32_t c : chain)
            _lengths[c] = UNMEASURED;
        return IN_A_CYCLE;
    }
    uint64_t length = _lengths[k];
    for (size_t i = chain.size(); i-- > 0;) {
        length += 1 + _nodes[chain[i]].nameLength;
        if (length > LONGEST)
            length = LONGEST;
        _lengths[chain[i]] = uint32_t(length);
    }
    measured = uint32_t(length);
    return nullptr;
}

uint32_t RockRidgePaths::length(uint32_t lba) const {
    uint32_t measured = 0;
    if (const char* why = measure(lba, measured))
        noPath(lba, why);
    return measured;
}

bool RockRidgePaths::hasPath(uint32_t lba) const {
    uint32_t measured = 0;
    return measure(lba, measured) == nullptr;
}

bool RockRidgePaths::hidden(uint32_t lba) const {
    size_t k = find(lba);
    return k < _nodes.size() && _nodes[k].hidden;
}

bool RockRidgePaths::lastLevel(uint32_t lba, uint32_t& parentLba, const char*& name, size_t& length) const {
    size_t k = positionOf(lba);
    if (k == _root || _nodes[k].parent == NONE)
        return false;
    parentLba = _nodes[_nodes[k].parent].lba;
    name = _nodes[k].name;
    length = _nodes[k].nameLength;
    return true;
}
