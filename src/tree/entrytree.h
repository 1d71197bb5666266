// The tree of entries that every name space is read into and every consumer
// reads: what each file, directory, link or special file is, where it stands,
// what is known of its attributes and where its data lies in the image. A
// builder of a format makes it and decides, once, which records are entries
// and which it refuses; the extraction, the listings and the reports read it
// alone.
#ifndef QUORVEL_ENTRYTREE_H
#define QUORVEL_ENTRYTREE_H

#include "support/common.h"
#include "support/namepool.h"
#include "support/zisofs.h"

// OTHER is an entry that the format records as none of the others (its
// recorded kind is Entry::recordedKind).
enum class EntryKind : uint8_t { FILE, DIRECTORY, SYMLINK, FIFO, DEVICE, SOCKET, OTHER };

// Why a builder keeps an entry in the tree but out of every result: the
// consumers report it where they come to it.
enum class Refusal : uint8_t {
    NONE,
    // Another entry of its directory gives its name first; a directory
    // refused so takes what it holds with it.
    NAME_GIVEN_TWICE,
    // A second name of a directory already in the tree (a hard-linked
    // directory): what it holds stands once, below the first name.
    DIRECTORY_NAMED_AGAIN,
    // A directory the image gives no path: the consumers fail as they come
    // to what it holds, with the text in its `target`.
    NO_PATH,
    // A directory that only says how the image was written (Rock Ridge's
    // relocation directory, whose directories stand at their real places):
    // left out without a word.
    HIDDEN,
};

// The attributes of an entry and which of them the image records.
struct EntryAttributes {
    static const uint8_t MODE = 1 << 0;   // mode, owner, group and links
    static const uint8_t TIMES = 1 << 1;  // modified and accessed
    static const uint8_t DEVICE = 1 << 2;  // a device's number (EntryTree::device)
    // The access time as the image records it; with TIMES but without this,
    // `accessed` is the modification time.
    static const uint8_t ACCESSED = 1 << 3;
    // An owner or group that the image leaves unspecified, which is also
    // what fchown takes as "leave it as it is".
    static constexpr uint32_t NO_OWNER = UINT32_MAX;
    uint8_t known = 0;
    uint32_t links = 0;
    uint32_t mode = 0;  // the kind's bits too, as `stat` gives them
    uint32_t uid = 0;
    uint32_t gid = 0;
    int64_t modified = 0;
    int64_t accessed = 0;
    uint32_t modifiedNanoseconds = 0;
    uint32_t accessedNanoseconds = 0;
    // The size the image records for the entry, which the reports show: a
    // directory's and a link's too. A file's data is its sections.
    uint64_t size = 0;
    bool has(uint8_t what) const { return (known & what) != 0; }
};

// A piece of a file's data: bytes of the image, or a run of zeros that the
// image does not record.
struct DataSection {
    static constexpr uint64_t ZEROS = UINT64_MAX;
    uint64_t start;  // in bytes from the image's start, or ZEROS
    uint64_t length;
    bool isZeros() const { return start == ZEROS; }
    uint64_t end() const { return start + length; }
};

// What a builder says of an entry when it adds it.
struct NewEntry {
    const char* name = "";  // in a pool that lives as long as the tree; may hold a zero byte
    uint16_t nameLength = 0;
    uint32_t parent = UINT32_MAX;  // the entry of its directory
    EntryKind kind = EntryKind::FILE;
    Refusal refusal = Refusal::NONE;
    // Where the format recorded it, for the messages: for ISO 9660 the block
    // of its directory (a directory's own block), for UDF the block of its
    // file entry.
    uint32_t origin = 0;
    // Of entries whose data starts at one place, the one of lower rank is
    // read first; UINT32_MAX ranks it by its number in the tree. (ISO 9660
    // reads its records in the order a heap sort by block leaves them.)
    uint32_t rank = UINT32_MAX;
    // A symbolic link's target, or why a directory has no path.
    const char* target = "";
    uint16_t targetLength = 0;
    // How the data is stored when it is not as it lies (zisofs), or nullptr.
    const DataMark* encoding = nullptr;
    // Entries of one nonzero identity are one file with several names.
    uint64_t identity = 0;
    uint64_t device = 0;  // a device's number, as makedev gives it
    // The kind as the format records it, for an entry of kind OTHER (for
    // UDF the file type); else 0.
    uint8_t recordedKind = 0;
};

// An entry as the tree keeps it: small, with what few entries have kept
// apart.
struct Entry {
    static constexpr uint32_t NONE = UINT32_MAX;
    const char* name;
    uint32_t parent;  // the root's is NONE
    uint32_t firstSection;
    uint32_t sectionCount;
    uint32_t origin;
    uint32_t rank;
    // The host path's length ("/A/B" is 4, at most UINT32_MAX).
    uint32_t pathLength;
    uint32_t extra;  // where its target, encoding, identity and device are, or NONE
    // Where its attributes are among those the tree keeps: entries of equal
    // attributes share them (a directory's files often have the same).
    uint32_t attributes;
    uint16_t nameLength;
    EntryKind kind;
    Refusal refusal;
    // Whether it or a directory above it is refused.
    bool leftOut;
    // The kind as the format records it, for an entry of kind OTHER (for
    // UDF the file type); else 0.
    uint8_t recordedKind;
    bool isDirectory() const { return kind == EntryKind::DIRECTORY; }
};

class EntryTree {
public:
    // Attributes are kept only for a consumer that reads them: each costs
    // more than the rest of its entry, so an entry whose attributes equal
    // one of the few kept last shares those.
    explicit EntryTree(bool keepAttributes = true) : _keepsAttributes(keepAttributes) {}
    EntryTree(const EntryTree&) = delete;
    EntryTree& operator=(const EntryTree&) = delete;

    // Entry 0 is the root, which has no name; every entry comes after its
    // directory, and the entries of one directory in the order recorded.
    size_t size() const { return _entries.size(); }
    const Entry& operator[](size_t i) const { return _entries[i]; }
    uint32_t numberOf(const Entry& e) const { return uint32_t(&e - &_entries[0]); }
    // What the image records of them; nothing where the tree keeps none.
    const EntryAttributes& attributes(const Entry& e) const;
    const EntryAttributes& attributes(size_t i) const { return attributes(_entries[i]); }
    const char* target(const Entry& e) const { return e.extra == Entry::NONE ? "" : _extras[e.extra].target; }
    size_t targetLength(const Entry& e) const { return e.extra == Entry::NONE ? 0 : _extras[e.extra].targetLength; }
    const DataMark* encoding(const Entry& e) const {
        return e.extra == Entry::NONE ? nullptr : _extras[e.extra].encoding;
    }
    uint64_t identity(const Entry& e) const { return e.extra == Entry::NONE ? 0 : _extras[e.extra].identity; }
    uint64_t device(const Entry& e) const { return e.extra == Entry::NONE ? 0 : _extras[e.extra].device; }
    const DataSection& section(const Entry& e, uint32_t k) const { return _sections[e.firstSection + k]; }
    // Every entry's sections together: entry e's are e.firstSection to
    // e.firstSection + e.sectionCount - 1.
    size_t sectionTotal() const { return _sections.size(); }
    const DataSection& sectionAt(size_t k) const { return _sections[k]; }
    // The bytes of the data as recorded: the sections' lengths together.
    uint64_t recordedLength(const Entry& e) const;
    // The bytes of the file: decoded, where it is encoded.
    uint64_t size(const Entry& e) const;

    // The entries of every directory, found with one counting pass:
    // directory d's are children[starts[d]] to children[starts[d + 1] - 1],
    // in the tree's order, which is their recorded order.
    void findChildren(mystl::vector<uint32_t>& starts, mystl::vector<uint32_t>& children) const;

    // Writes "/A/B/NAME" for entry i, each name escaped; nothing for the root.
    void writePath(ostream2& os, uint32_t i) const;
    // Puts "A/B/NAME" into out with its terminating zero and returns its
    // length; returns `capacity` when it does not fit in capacity - 1 bytes.
    size_t pathText(uint32_t i, char* out, size_t capacity) const;

    // Building: the pool keeps what the builder does not keep itself.
    NamePool& pool() { return _pool; }
    bool keepsAttributes() const { return _keepsAttributes; }
    // Adds an entry and its attributes; returns its number. Its parent must
    // be added already (but for the root, which comes first).
    uint32_t add(const NewEntry& e, const EntryAttributes& a);
    // Adds a section to the entry added last. An empty one says where a
    // file without data is recorded, which orders it among the others.
    void addSection(const DataSection& s);
    void setRank(uint32_t i, uint32_t rank) { _entries[i].rank = rank; }
    // Refuses entry i, added already, for a builder that learns why only
    // later; settleLeftOut() then leaves out what lies below it.
    void refuse(uint32_t i, Refusal why);
    void settleLeftOut();
    // Gives entry i, added already, an identity, for a builder that learns
    // only later which entries share their data.
    void setIdentity(uint32_t i, uint64_t identity);
    // Reserves room for n entries and m sections.
    void reserve(size_t n, size_t m);

private:
    struct Extra {
        const char* target;
        const DataMark* encoding;
        uint64_t identity;
        uint64_t device;
        uint16_t targetLength;
    };

    // Returns where `a` stands in _attributes, added there unless one of
    // those kept last is the same.
    uint32_t shareAttributes(const EntryAttributes& a);

    bool _keepsAttributes;
    mystl::vector<Entry> _entries;
    mystl::vector<Extra> _extras;
    // Where entries' attributes stand, shared by entries added near one
    // another that have the same.
    mystl::vector<EntryAttributes> _attributes;
    mystl::vector<DataSection> _sections;
    NamePool _pool;
};

#endif
