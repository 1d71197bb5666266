// The UDF tree read into the tree of entries.
#include "udf/udfentries.h"

#include <sys/stat.h>

#include <cstring>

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
// and an access time that is not known is the modification time. UDF keeps
// a device's number in extended attributes, which are not read.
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
        const UdfTime& accessed = n.accessed.known ? n.accessed : n.modified;
        a.accessed = accessed.seconds;
        a.accessedNanoseconds = accessed.nanoseconds;
    }
    return a;
}

// A file of one recorded extent that the ISO tree's Rock Ridge entries mark
// as compressed.
const DataMark* markOf(const UdfTree& udf, const UdfNode& n, const MarkedExtents* compressed) {
    if (compressed == nullptr || n.type != UdfFileType::FILE || n.extentCount != 1)
        return nullptr;
    const UdfExtent& e = udf.extent(n, 0);
    return e.kind == UdfExtent::RECORDED ? compressed->find(e.offset, e.length) : nullptr;
}

Entry entryOf(const UdfTree& udf, uint32_t i, const MarkedExtents* compressed) {
    const UdfNode& n = udf[i];
    Kind kind = kindOf(n.type);
    Entry e;
    e.name = n.name;
    e.target = n.target;
    e.encoding = markOf(udf, n, compressed);
    e.identity = 0;
    e.parent = n.parent;
    e.firstSection = 0;
    e.sectionCount = 0;
    e.origin = n.icbBlock;
    e.device = 0;
    e.nameLength = n.nameLength;
    e.targetLength = n.targetLength;
    e.kind = kind.kind;
    e.refusal = Refusal::NONE;
    e.pathLength = 0;
    e.leftOut = false;
    e.recordedKind = kind.kind == EntryKind::OTHER ? n.recordedType : 0;
    return e;
}

// Entries of one directory by name, the earlier in the walk first.
struct NameKey {
    const UdfNode* node;
    uint32_t number;
};

int compareNames(const NameKey& a, const NameKey& b) {
    if (a.node->parent != b.node->parent)
        return a.node->parent < b.node->parent ? -1 : 1;
    size_t n = a.node->nameLength < b.node->nameLength ? a.node->nameLength : b.node->nameLength;
    int c = std::memcmp(a.node->name, b.node->name, n);
    if (c != 0)
        return c;
    return a.node->nameLength == b.node->nameLength ? 0 : a.node->nameLength < b.node->nameLength ? -1 : 1;
}

bool byName(const NameKey& a, const NameKey& b) {
    int c = compareNames(a, b);
    return c != 0 ? c < 0 : a.number < b.number;
}

// Every entry but the first of its name in its directory, whatever their
// kinds.
mystl::vector<bool> namesGivenAgain(const UdfTree& udf) {
    mystl::vector<NameKey> keys;
    keys.reserve(udf.size());
    for (uint32_t i = 1; i < udf.size(); ++i)
        keys.push_back(NameKey{&udf[i], i});
    mystl::heap_sort(keys.begin(), keys.end(), byName);
    mystl::vector<bool> again;
    again.assign(udf.size(), false);
    for (size_t k = 1; k < keys.size(); ++k)
        if (compareNames(keys[k - 1], keys[k]) == 0)
            again[keys[k].number] = true;
    return again;
}

// The names of one file entry (its place, as one number) share an
// identity, which is that place and one, so that it is never 0.
struct PlaceKey {
    uint64_t icb;
    uint32_t number;
};

bool byPlace(const PlaceKey& a, const PlaceKey& b) { return a.icb != b.icb ? a.icb < b.icb : a.number < b.number; }

mystl::vector<uint64_t> sharedIdentities(const UdfTree& udf) {
    mystl::vector<PlaceKey> keys;
    keys.reserve(udf.size());
    for (uint32_t i = 0; i < udf.size(); ++i)
        keys.push_back(PlaceKey{udf[i].icb, i});
    mystl::heap_sort(keys.begin(), keys.end(), byPlace);
    mystl::vector<uint64_t> identities;
    identities.assign(udf.size(), uint64_t(0));
    for (size_t k = 1; k < keys.size(); ++k)
        if (keys[k - 1].icb == keys[k].icb) {
            identities[keys[k - 1].number] = keys[k].icb + 1;
            identities[keys[k].number] = keys[k].icb + 1;
        }
    return identities;
}

// A run that the image does not record is a run of zeros.
void addSections(EntryTree& entries, const UdfTree& udf, const UdfNode& n) {
    for (uint32_t k = 0; k < n.extentCount; ++k) {
        const UdfExtent& x = udf.extent(n, k);
        bool recorded = x.kind == UdfExtent::RECORDED;
        entries.addSection(DataSection{recorded ? x.offset : DataSection::ZEROS, x.length});
    }
}
}  // namespace

// A second name of a directory is refused as that, whether or not another
// entry gives its name first: it holds nothing here and is named once, as a
// second name.
void readUdfEntries(const UdfTree& udf, EntryTree& entries, const MarkedExtents* compressed) {
    if (udf.size() == 0)
        return;
    mystl::vector<bool> again = namesGivenAgain(udf);
    mystl::vector<uint64_t> identities = sharedIdentities(udf);
    entries.reserve(udf.size(), udf.extentTotal());
    for (uint32_t i = 0; i < udf.size(); ++i) {
        Entry e = entryOf(udf, i, compressed);
        e.identity = identities[i];
        if (udf.isLinkedDirectory(i))
            e.refusal = Refusal::DIRECTORY_NAMED_AGAIN;
        else if (again[i])
            e.refusal = Refusal::NAME_GIVEN_TWICE;
        entries.add(e, attributesOf(udf[i]));
        addSections(entries, udf, udf[i]);
    }
}
