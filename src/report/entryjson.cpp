// The document's entries of a tree.
#include "report/entryjson.h"

#include "host/filesys.h"
#include "support/jsonmembers.h"

#include <sys/stat.h>

namespace {
// The UDF file types, from an entry's kind and the mode's kind bits.
const char* udfTypeName(const Entry& e, uint32_t mode) {
    switch (e.kind) {
    case EntryKind::DIRECTORY: return "directory";
    case EntryKind::FILE: return "file";
    case EntryKind::SYMLINK: return "symlink";
    case EntryKind::DEVICE: return (mode & S_IFMT) == S_IFBLK ? "block_device" : "char_device";
    case EntryKind::FIFO: return "fifo";
    case EntryKind::SOCKET: return "socket";
    default: return "other";
    }
}

// An owner that the image leaves unspecified is null; a run of zeros is at
// offset 0.
void writeUdfEntry(JsonWriter& j, const EntryTree& tree, uint32_t i) {
    const Entry& e = tree[i];
    const EntryAttributes& a = tree.attributes(e);
    j.beginObject();
    j.key("path");
    char path[LONGEST_HOST_PATH + 2];
    path[0] = '/';
    size_t length = tree.pathText(i, path + 1, sizeof(path) - 1);
    if (length >= sizeof(path) - 1)
        j.null();
    else
        j.string(path, length + 1);
    j.key("type");
    j.string(udfTypeName(e, a.mode));
    numberMember(j, "size", a.size);
    numberMember(j, "mode", a.mode & 07777u);
    numberMember(j, "links", a.links);
    optionalNumberMember(j, "uid", a.uid != EntryAttributes::NO_OWNER, a.uid);
    optionalNumberMember(j, "gid", a.gid != EntryAttributes::NO_OWNER, a.gid);
    timeMembers(j, "modified", "modified_nanoseconds", a.has(EntryAttributes::TIMES), a.modified,
                a.modifiedNanoseconds);
    timeMembers(j, "accessed", "accessed_nanoseconds", a.has(EntryAttributes::ACCESSED), a.accessed,
                a.accessedNanoseconds);
    numberMember(j, "icb_block", e.origin);
    j.key("symlink_target");
    if (e.kind == EntryKind::SYMLINK)
        j.string(tree.target(e), tree.targetLength(e));
    else
        j.null();
    j.key("extents");
    j.beginArray();
    for (uint32_t k = 0; k < e.sectionCount; ++k) {
        const DataSection& d = tree.section(e, k);
        j.beginObject();
        numberMember(j, "offset", d.isZeros() ? 0 : d.start);
        numberMember(j, "length", d.length);
        booleanMember(j, "recorded", !d.isZeros());
        j.endObject();
    }
    j.endArray();
    j.endObject();
}

// The UDF tree in the order of its walk, each directory before what it holds.
}  // namespace

void writeUdfMember(JsonWriter& j, const EntryTree* tree) {
    j.key("udf");
    if (tree == nullptr) {
        j.null();
        return;
    }
    j.beginObject();
    j.key("entries");
    j.beginArray();
    for (uint32_t i = 0; i < tree->size(); ++i)
        writeUdfEntry(j, *tree, i);
    j.endArray();
    j.endObject();
}
