// The UDF tree read into the tree of entries.
#include "udf/udfentries.h"

#include <sys/stat.h>

#include <cstring>

#include "udf/firstseen.h"

namespace {
struct Kind {
    EntryKind kind;
    uint32_t bits;  // of the mode, as `stat` gives them
};

Kind kindOf(UdfFileType type) {
    switch (type) {
    case UdfFileType::DIRECTORY: return Kind{EntryKind::DIRECTORY, S_IFDIR};
    case UdfFileType::FILE: return Kind{EntryKind::FILE, S_IFREG};
    case UdfFileType::SYMLINK: return Kind{EntryKind::SYMLINK, S_IFLNK};
    case UdfFileType::BLOCK_DEVICE: return Kind{EntryKind::DEVICE, S_IFBLK};
    case UdfFileType::CHAR_DEVICE: return Kind{EntryKind::DEVICE, S_IFCHR};
    case UdfFileType::FIFO: return Kind{EntryKind::FIFO, S_IFIFO};
    case UdfFileType::SOCKET: return Kind{EntryKind::SOCKET, S_IFSOCK};
    default: return Kind{EntryKind::OTHER, 0};
    }
}

// The mode and owner are always recorded (an owner may be unspecified,
// which stays NO_OWNER); a time that is zero or impossible is not known,
// and where the modification time is known and the access time is not, the
// access time is the modification time. UDF keeps a device's number in
// extended attributes, which are not read.
EntryAttributes attributesOf(const UdfNode& n) {
    static_assert(UDF_NO_OWNER == EntryAttributes::NO_OWNER, "one number stands for an unspecified owner");
    EntryAttributes a;
    a.known = EntryAttributes::MODE;
    a.links = n.links;
    a.mode = kindOf(n.type).bits | n.mode;
    a.uid = n.uid;
    a.gid = n.gid;
    a.size = n.size;
    if (n.modified.known) {
        a.known |= EntryAttributes::TIMES;
        a.modified = n.modified.seconds;
        a.modifiedNanoseconds = n.modified.nanoseconds;
    }
    const UdfTime& accessed = n.accessed.known ? n.accessed : n.modified;
    if (n.accessed.known)
        a.known |= EntryAttributes::ACCESSED;
    a.accessed = accessed.known ? accessed.seconds : 0;
    a.accessedNanoseconds = accessed.known ? accessed.nanoseconds : 0;
    return a;
}

// A file of one recorded extent that the ISO tree's Rock Ridge entries mark
// as compressed.
const DataMark* markOf(const UdfNode& n, const UdfExtent* extents, const MarkedExtents* compressed) {
    if (compressed == nullptr || n.type != UdfFileType::FILE || n.extentCount != 1)
        return nullptr;
    return extents[0].kind == UdfExtent::RECORDED ? compressed->find(extents[0].offset, extents[0].length) : nullptr;
}

// The parent and the name's bytes.
uint64_t nameHash(const Entry& e) {
    Fnv1a64 hash;
    hash.add(e.parent);
    for (uint16_t i = 0; i < e.nameLength; ++i)
        hash.add(uint8_t(e.name[i]));
    return hash.value();
}

bool sameName(const Entry& a, const Entry& b) {
    return a.parent == b.parent && a.nameLength == b.nameLength && std::memcmp(a.name, b.name, a.nameLength) == 0;
}

// Entries of one directory by name, the earlier in the walk first.
struct NameKey {
    const Entry* entry;
    uint32_t number;
};

int compareNames(const NameKey& a, const NameKey& b) {
    const Entry& x = *a.entry;
    const Entry& y = *b.entry;
    if (x.parent != y.parent)
        return x.parent < y.parent ? -1 : 1;
    size_t n = x.nameLength < y.nameLength ? x.nameLength : y.nameLength;
    int c = std::memcmp(x.name, y.name, n);
    if (c != 0)
        return c;
    return x.nameLength == y.nameLength ? 0 : x.nameLength < y.nameLength ? -1 : 1;
}

bool byName(const NameKey& a, const NameKey& b) {
    int c = compareNames(a, b);
    return c != 0 ? c < 0 : a.number < b.number;
}

// An entry by where its file entry lies.
struct Place {
    uint64_t icb;
    uint32_t entry;
};

bool byPlace(const Place& a, const Place& b) { return a.icb != b.icb ? a.icb < b.icb : a.entry < b.entry; }
}  // namespace

// A second name of a directory is refused
// as that, whether or not another entry gives its name first (finish): it
// holds nothing here and is named once, as a second name.
void UdfEntryBuilder::take(const UdfNode& n, uint32_t number, const UdfExtent* extents) {
    Kind kind = kindOf(n.type);
    NewEntry e;
    e.name = n.name;
    e.target = n.target;
    e.encoding = markOf(n, extents, _compressed);
    e.parent = n.parent;
    e.origin = n.icbBlock;
    e.nameLength = n.nameLength;
    e.targetLength = n.targetLength;
    e.kind = kind.kind;
    e.refusal = n.firstName != number ? Refusal::DIRECTORY_NAMED_AGAIN : Refusal::NONE;
    e.recordedKind = kind.kind == EntryKind::OTHER ? n.recordedType : 0;
    _entries.add(e, attributesOf(n));
    _icbs.push_back(n.icb);
    // A run that the image does not record is a run of zeros.
    for (uint32_t k = 0; k < n.extentCount; ++k) {
        bool recorded = extents[k].kind == UdfExtent::RECORDED;
        _entries.addSection(DataSection{recorded ? extents[k].offset : DataSection::ZEROS, extents[k].length});
    }
}

void UdfEntryBuilder::finish() {
    refuseNamesGivenTwice();
    findHardLinks();
    _entries.settleLeftOut();
}

// The names of one file entry share an identity: its place and one, so
// that it is never 0. A file entry of one name has none, as a file of one
// name has.
void UdfEntryBuilder::findHardLinks() {
    FirstSeen places(_icbs.size());
    for (uint32_t i = 0; i < _icbs.size(); ++i) {
        const uint64_t icb = _icbs[i];
        uint32_t first = places.note(i, icb, [&](uint32_t other) { return _icbs[other] == icb; });
        if (first == FirstSeen::CROWDED) {
            findHardLinksBySorting();
            break;
        }
        if (first != i) {
            _entries.setIdentity(first, icb + 1);
            _entries.setIdentity(i, icb + 1);
        }
    }
    _icbs.free_storage();
}

// What the table finds, in n log n steps whatever the places.
void UdfEntryBuilder::findHardLinksBySorting() {
    mystl::vector<Place> places;
    places.reserve(_icbs.size());
    for (uint32_t i = 0; i < _icbs.size(); ++i)
        places.push_back(Place{_icbs[i], i});
    mystl::heap_sort(places.begin(), places.end(), byPlace);
    for (size_t k = 1; k < places.size(); ++k)
        if (places[k - 1].icb == places[k].icb) {
            _entries.setIdentity(places[k - 1].entry, places[k].icb + 1);
            _entries.setIdentity(places[k].entry, places[k].icb + 1);
        }
}

// In each directory the first entry of a name in the walk wins, whatever
// the kinds; a second name of a directory stays refused as that.
void UdfEntryBuilder::refuseNamesGivenTwice() {
    FirstSeen names(_entries.size());
    for (uint32_t i = 1; i < _entries.size(); ++i) {
        const Entry& e = _entries[i];
        uint32_t first = names.note(i, nameHash(e), [&](uint32_t other) { return sameName(_entries[other], e); });
        if (first == FirstSeen::CROWDED) {
            refuseNamesGivenTwiceBySorting();
            return;
        }
        if (first != i && e.refusal == Refusal::NONE)
            _entries.refuse(i, Refusal::NAME_GIVEN_TWICE);
    }
}

// What the table finds, in n log n steps whatever the names: names made to
// collide in the table's hash cost it no more.
void UdfEntryBuilder::refuseNamesGivenTwiceBySorting() {
    mystl::vector<NameKey> keys;
    keys.reserve(_entries.size());
    for (uint32_t i = 1; i < _entries.size(); ++i)
        keys.push_back(NameKey{&_entries[i], i});
    mystl::heap_sort(keys.begin(), keys.end(), byName);
    for (size_t k = 1; k < keys.size(); ++k)
        if (compareNames(keys[k - 1], keys[k]) == 0 && keys[k].entry->refusal == Refusal::NONE)
            _entries.refuse(keys[k].number, Refusal::NAME_GIVEN_TWICE);
}
