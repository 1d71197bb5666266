// The tree of entries.
#include "tree/entrytree.h"

#include "support/escape.h"

// Keeps the entries in one array where a parent comes before its children, with sections,
// attributes and rarer values in arrays beside it that entries refer to by index. add() appends an
// entry and addSection() then extends that newest entry, so an entry's sections must follow it
// before the next add(). Later passes rely on the parent-first order to work in a single sweep.
uint64_t EntryTree::recordedLength(const Entry& e) const {
    uint64_t length = 0;
    for (uint32_t k = 0; k < e.sectionCount; ++k)
        length += section(e, k).length;
    return length;
}

uint64_t EntryTree::size(const Entry& e) const {
    const DataMark* mark = encoding(e);
    // With a known encoding the size is that of the decoded data; otherwise it is the sum of the
    // stored sections.
    if (mark != nullptr && mark->encoding != DataEncoding::UNKNOWN)
        return mark->size;
    return recordedLength(e);
}

const EntryAttributes& EntryTree::attributes(const Entry& e) const {
    static const EntryAttributes NOTHING;
    return _keepsAttributes ? _attributes[e.attributes] : NOTHING;
}

namespace {
bool sameAttributes(const EntryAttributes& a, const EntryAttributes& b) {
    return a.known == b.known && a.links == b.links && a.mode == b.mode && a.uid == b.uid && a.gid == b.gid &&
           a.modified == b.modified && a.accessed == b.accessed && a.modifiedNanoseconds == b.modifiedNanoseconds &&
           a.accessedNanoseconds == b.accessedNanoseconds && a.size == b.size;
}

// How many of the attributes kept last a new entry's are compared with: the
// entries of one directory come together, and their few different
// attributes are among these.
const size_t RECENT_ATTRIBUTES = 4;
}  // namespace

uint32_t EntryTree::shareAttributes(const EntryAttributes& a) {
    size_t n = _attributes.size();
    // Looks back over at most four sets: with ten kept, indices 9 down to 6. An older equal set is
    // simply stored again.
    for (size_t k = n; k > 0 && n - k < RECENT_ATTRIBUTES; --k)
        if (sameAttributes(_attributes[k - 1], a))
            return uint32_t(k - 1);
    _attributes.push_back(a);
    return uint32_t(n);
}

uint32_t EntryTree::add(const NewEntry& e, const EntryAttributes& a) {
    // The first entry becomes the root and its given parent is ignored; any later one must name an
    // entry already present.
    if (!_entries.empty() && e.parent >= _entries.size())
        throw Failure("An entry of the tree was added before its directory");
    Entry added;
    added.name = e.name;
    added.nameLength = e.nameLength;
    added.kind = e.kind;
    added.refusal = e.refusal;
    added.recordedKind = e.recordedKind;
    added.origin = e.origin;
    added.rank = e.rank == Entry::NONE ? uint32_t(_entries.size()) : e.rank;
    added.firstSection = uint32_t(_sections.size());
    added.sectionCount = 0;
    added.extra = Entry::NONE;
    // Entries with none of these values take no Extra. The target is read even when its length is
    // 0, so it must not be null.
    if (e.targetLength > 0 || *e.target != 0 || e.encoding != nullptr || e.identity != 0 || e.device != 0) {
        added.extra = uint32_t(_extras.size());
        _extras.push_back(Extra{e.target, e.encoding, e.identity, e.device, e.targetLength});
    }
    if (_entries.empty()) {
        added.parent = Entry::NONE;
        added.pathLength = 0;
        added.leftOut = false;
    } else {
        const Entry& parent = _entries[e.parent];
        added.parent = e.parent;
        // Counts a slash before each name: "/A/B" is 4, the root 0. The sum is made in 64 bits and
        // capped, so a huge path cannot wrap round to a small length.
        uint64_t length = uint64_t(parent.pathLength) + 1 + e.nameLength;
        added.pathLength = length > UINT32_MAX ? UINT32_MAX : uint32_t(length);
        added.leftOut = parent.leftOut || e.refusal != Refusal::NONE;
    }
    added.attributes = _keepsAttributes ? shareAttributes(a) : 0;
    _entries.push_back(added);
    return uint32_t(_entries.size() - 1);
}

void EntryTree::addSection(const DataSection& s) {
    _sections.push_back(s);
    ++_entries[_entries.size() - 1].sectionCount;
}

// Marks this entry alone; settleLeftOut() carries the mark down to what lies below it.
void EntryTree::refuse(uint32_t i, Refusal why) {
    _entries[i].refusal = why;
    _entries[i].leftOut = true;
}

void EntryTree::setIdentity(uint32_t i, uint64_t identity) {
    Entry& e = _entries[i];
    if (e.extra != Entry::NONE) {
        _extras[e.extra].identity = identity;
        return;
    }
    e.extra = uint32_t(_extras.size());
    _extras.push_back(Extra{"", nullptr, identity, 0, 0});
}

// Every entry comes after its directory.
void EntryTree::settleLeftOut() {
    for (size_t i = 1; i < _entries.size(); ++i) {
        Entry& e = _entries[i];
        e.leftOut = _entries[e.parent].leftOut || e.refusal != Refusal::NONE;
    }
}

void EntryTree::reserve(size_t n, size_t m) {
    _entries.reserve(n);
    _sections.reserve(m);
}

// A counting sort by parent: afterwards the children of i are children[starts[i]] up to, not
// including, children[starts[i + 1]], in entry order. If entries 1, 2 and 3 have parents 0, 0 and
// 1, starts is 0, 2, 3, 3, 3 and children is 1, 2, 3.
void EntryTree::findChildren(mystl::vector<uint32_t>& starts, mystl::vector<uint32_t>& children) const {
    const size_t n = _entries.size();
    starts.assign(n + 1, uint32_t(0));
    children.assign(n > 0 ? n - 1 : 0, uint32_t(0));
    for (size_t i = 1; i < n; ++i)
        ++starts[_entries[i].parent + 1];
    for (size_t i = 1; i <= n; ++i)
        starts[i] += starts[i - 1];
    for (size_t i = 1; i < n; ++i)
        children[starts[_entries[i].parent]++] = uint32_t(i);
    // Each start has moved on to the next directory's: move them back.
    for (size_t i = n; i > 0; --i)
        starts[i] = starts[i - 1];
    starts[0] = 0;
}

void EntryTree::writePath(ostream2& os, uint32_t i) const {
    // The names from the root down: the climb is kept, then written backwards.
    mystl::vector<uint32_t> chain;
    // The root adds no name, so its own path is written as nothing.
    for (uint32_t at = i; at != 0 && at != Entry::NONE; at = _entries[at].parent)
        chain.push_back(at);
    for (size_t k = chain.size(); k-- > 0;) {
        const Entry& e = _entries[chain[k]];
        os << "/";
        writeEscaped(os, e.name, e.nameLength);
    }
}

size_t EntryTree::pathText(uint32_t i, char* out, size_t capacity) const {
    const Entry& last = _entries[i];
    // Returning the capacity means the path did not fit, and out is left untouched. The test
    // counts the leading slash too, so "A/B" needs a capacity of 5.
    if (capacity == 0 || last.pathLength >= capacity)
        return capacity;
    // "/A/B" less its leading slash, written from the end.
    size_t length = last.pathLength == 0 ? 0 : last.pathLength - 1;
    out[length] = 0;
    size_t at = length;
    for (uint32_t k = i; k != 0 && k != Entry::NONE; k = _entries[k].parent) {
        const Entry& e = _entries[k];
        at -= e.nameLength;
        mystl::memcpy(out + at, e.name, e.nameLength);
        // No slash goes before the topmost name, which lands at offset 0.
        if (at > 0)
            out[--at] = '/';
    }
    return length;
}
