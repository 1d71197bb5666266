// The ISO 9660 tree of entries.
#include "iso/isoentries.h"

#include "host/filesys.h"
#include "iso/recordattributes.h"

#include <malloc.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {
const uint32_t NONE = Entry::NONE;

// A record's name as the search for names given twice sees it.
struct NameKey {
    const char* name;
    size_t length;
    uint16_t version;
    uint32_t order;
    const DirEntry* record;
};

int compareNames(const NameKey& a, const NameKey& b) {
    size_t n = a.length < b.length ? a.length : b.length;
    for (size_t i = 0; i < n; ++i)
        if (a.name[i] != b.name[i])
            return uint8_t(a.name[i]) < uint8_t(b.name[i]) ? -1 : 1;
    return a.length == b.length ? 0 : a.length < b.length ? -1 : 1;
}

bool byName(const NameKey& a, const NameKey& b) {
    int c = compareNames(a, b);
    return c != 0 ? c < 0 : a.order < b.order;
}

bool byAddress(const DirEntry* const& a, const DirEntry* const& b) { return a < b; }

bool lowerBlock(const uint32_t& a, const uint32_t& b) { return a < b; }

struct Reading {
    uint32_t lba;
    uint32_t entry;
};

// A record of a directory that leads to the directory at `place` of the
// directories, and the record's index.
struct Lead {
    uint32_t place;
    uint32_t record;
};

bool byPlaceThenRecord(const Lead& a, const Lead& b) {
    return a.place != b.place ? a.place < b.place : a.record < b.record;
}

bool byRecord(const Lead& a, const Lead& b) { return a.record < b.record; }

bool byBlock(const Reading& a, const Reading& b) { return a.lba < b.lba; }

bool hasIsoVersion(const DirEntry& e) {
    const RecordExtras* x = e.extras();
    return e.version() > 0 && (x == nullptr || !x->has(RecordExtras::NAMED));
}

// A record that stands for a relocated directory, or is one where it was
// moved to: the directory stands at its real place in the paths.
bool isRelocation(const DirEntry& e) {
    const RecordExtras* x = e.extras();
    return x != nullptr && (x->has(RecordExtras::CHILD) || x->has(RecordExtras::RELOCATED));
}

// The directory a record leads to, or NONE.
uint32_t directoryOf(const DirEntry& e) {
    const RecordExtras* x = e.extras();
    if (x != nullptr && x->has(RecordExtras::CHILD))
        return x->childBlock;
    return e.isDir() ? e.lba() : NONE;
}

EntryAttributes attributesOf(const DirEntry& e) {
    EntryAttributes a;
    const RecordExtras* x = e.extras();
    if (x != nullptr && x->has(RecordExtras::ATTRIBUTES)) {
        a.known |= EntryAttributes::MODE;
        a.mode = x->mode;
        a.links = x->links;
        a.uid = x->uid;
        a.gid = x->gid;
    }
    if (x != nullptr && x->has(RecordExtras::DEVICE))
        a.known |= EntryAttributes::DEVICE;
    if (x != nullptr && x->has(RecordExtras::MODIFIED)) {
        a.known |= EntryAttributes::TIMES;
        a.modified = x->modified;
        a.modifiedNanoseconds = x->modifiedNanoseconds;
        a.accessed = x->has(RecordExtras::ACCESSED) ? x->accessed : x->modified;
        a.accessedNanoseconds = x->has(RecordExtras::ACCESSED) ? x->accessedNanoseconds : x->modifiedNanoseconds;
    } else if (recordingTime(e.dir(), a.modified)) {
        a.known |= EntryAttributes::TIMES;
        a.accessed = a.modified;
    }
    return a;
}

class IsoTreeBuilder {
public:
    IsoTreeBuilder(Directories& directories, const DirectoryPaths& paths, uint32_t rootLba, bool hostNames,
                   bool releaseRecords, EntryTree& tree)
        : _directories(directories), _paths(paths), _rootLba(rootLba), _hostNames(hostNames),
          _releaseRecords(releaseRecords), _tree(tree) {}

    void build(IsoTreeView view) {
        if (view == IsoTreeView::RECORDS)
            walkRecords();
        else
            placeByPaths();
        // The records were many small blocks, which the allocator keeps
        // resident for blocks of their size: the extraction's are larger.
        if (_releaseRecords)
            malloc_trim(0);
    }

private:
    // The tree the host would hold: the directories from the paths, then
    // each directory's other entries.
    void placeByPaths() {
        if (_hostNames)
            findNamesGivenTwice();
        _entryOf.assign(_directories.size(), NONE);
        _tree.reserve(recordCount(), recordCount());
        addRoot();
        for (size_t k = 0; k < _directories.size(); ++k)
            addDirectory(_directories[k][0].parentLBA());
        // From here on no directory is looked up by its block in the
        // records, which are given back as they are read.
        if (_hostNames)
            for (const Directory& d : _directories)
                _blocks.push_back(d[0].parentLBA());
        for (size_t k = 0; k < _directories.size(); ++k) {
            addRecords(k);
            if (_hostNames)
                addSecondNames(k);
            if (_releaseRecords)
                _directories[k].free_storage();
        }
        rankByBlock();
    }

    // The tree as the records show it: depth first from the root, each
    // directory from an explicit stack and walked once, so that records
    // that lead back to a directory walked already, or a very deep tree,
    // cost no more than the records.
    void walkRecords() {
        _entryOf.assign(_directories.size(), NONE);
        _tree.reserve(recordCount(), recordCount());
        indexDirectories();
        addRoot();
        size_t root = placeOf(_rootLba);
        mystl::vector<Walk> stack;
        if (root < _directories.size())
            stack.push_back(Walk{uint32_t(root), 2});
        while (!stack.empty()) {
            Walk& walk = stack[stack.size() - 1];
            Directory& d = _directories[walk.directory];
            if (walk.next >= d.size()) {
                if (_releaseRecords)
                    release(d);
                stack.pop_back();
                continue;
            }
            size_t i = walk.next++;
            if (!isNamed(d, i) || (d[i].isDir() && _paths.hidden(d[i].lba())))
                continue;
            uint32_t directory = addRecord(d, i, _entryOf[walk.directory]);
            if (directory != NONE)
                stack.push_back(Walk{directory, 2});
        }
        // Directories that no record leads to.
        if (_releaseRecords)
            for (Directory& d : _directories)
                d.free_storage();
    }

    // The walk is the run's peak of memory: the records given back are
    // handed to the system as the tree grows, not once at its end.
    void release(Directory& d) {
        _released += d.size() * sizeof(DirEntry);
        d.free_storage();
        if (_released < RELEASE_STEP)
            return;
        malloc_trim(0);
        _released = 0;
    }

    // The records may be given back before a record that leads to their
    // directory is read: each directory's block, by which it is found, and
    // the length of its extent, which its "." record gives (a relocated
    // directory is as long as that), are kept apart.
    void indexDirectories() {
        _blocks.reserve(_directories.size());
        for (const Directory& d : _directories)
            _blocks.push_back(d[0].parentLBA());
        if (!_tree.keepsAttributes())
            return;
        _extentLengths.reserve(_directories.size());
        for (const Directory& d : _directories)
            _extentLengths.push_back(d[0].dataLength());
    }

    // The place of the directory at block `lba`, or size(): as
    // Directories::find, which reads the records.
    size_t placeOf(uint32_t lba) const {
        size_t low = mystl::partitionPoint(_blocks.size(), [&](size_t i) { return _blocks[i] < lba; });
        return low < _blocks.size() && _blocks[low] == lba ? low : _blocks.size();
    }

    // What a record says its entry holds: a file's data, decoded where it
    // is encoded; for a record that stands for a relocated directory, that
    // directory's extent.
    uint64_t recordedSize(const Directory& d, size_t first, size_t last) const {
        const RecordExtras* x = d[first].extras();
        if (x != nullptr && x->has(RecordExtras::CHILD)) {
            size_t child = placeOf(x->childBlock);
            return child < _extentLengths.size() ? _extentLengths[child] : 0;
        }
        const DataMark* mark = dataMarkOf(d[first]);
        if (mark != nullptr && mark->encoding != DataEncoding::UNKNOWN)
            return mark->size;
        uint64_t size = 0;
        for (size_t k = first; k <= last; ++k)
            size += d[k].dataLength();
        return size;
    }

    // Adds record i of d below `parent` as the records show it. Returns the
    // place of the directory it leads to when that is to be walked from
    // here, else NONE.
    uint32_t addRecord(const Directory& d, size_t i, uint32_t parent) {
        const DirEntry& r = d[i];
        size_t last = lastSection(d, i);
        NewEntry e = entryOf(r, parent);
        uint32_t lba = directoryOf(r);
        size_t position = lba == NONE ? _directories.size() : placeOf(lba);
        bool walked = position < _directories.size() && _entryOf[position] != NONE;
        if (walked)
            e.refusal = Refusal::DIRECTORY_NAMED_AGAIN;
        EntryAttributes a;
        if (_tree.keepsAttributes()) {
            a = attributesOf(r);
            a.size = recordedSize(d, i, last);
        }
        uint32_t added = _tree.add(e, a);
        if (e.kind != EntryKind::DIRECTORY)
            addSections(d, i, last, e.kind);
        if (position == _directories.size() || walked || _tree[added].pathLength > LONGEST_HOST_PATH)
            return NONE;
        _entryOf[position] = added;
        return uint32_t(position);
    }

    size_t recordCount() const {
        size_t records = 1;
        for (const Directory& d : _directories)
            records += d.size() > 2 ? d.size() - 2 : 0;
        return records;
    }

    // Every record that gives a name in its directory: not the further
    // sections of a file, not an associated file, not a relocated directory
    // where it was moved to (unless nothing else gives it a place).
    bool isNamed(const Directory& d, size_t i) const {
        const DirEntry& e = d[i];
        const RecordExtras* x = e.extras();
        if (e.test(Flags::ASSOCIATED) || (x != nullptr && x->has(RecordExtras::RELOCATED) && !placesItsDirectory(d, e)))
            return false;
        return !isFurtherSection(d, i);
    }

    // Whether the paths put the record's directory where the record stands
    // (a directory marked as relocated that no child link leads to).
    bool placesItsDirectory(const Directory& d, const DirEntry& e) const {
        uint32_t parentLba;
        const char* name;
        size_t length;
        return e.isDir() && _paths.hasPath(e.lba()) && _paths.lastLevel(e.lba(), parentLba, name, length) &&
               parentLba == d[0].parentLBA() && name == e.hostName();
    }

    // Records of one directory that give one host name: one of them is an
    // entry. Directories count as names too, so a file and a directory of
    // one name, or two directories, are never merged. Records are numbered
    // in the order they are read, which is the order "first" means; each
    // directory is sorted on its own, so small sorts stay in the cache.
    void findNamesGivenTwice() {
        mystl::vector<NameKey> keys;
        uint32_t order = 0;
        for (const Directory& d : _directories) {
            keys.clear();
            for (size_t i = 2; i < d.size(); ++i, ++order)
                if (isNamed(d, i))
                    keys.push_back(NameKey{d[i].hostName(), d[i].hostNameLength(), d[i].version(), order, &d[i]});
            refuseRepeatedNames(keys);
        }
        mystl::heap_sort(_refused.begin(), _refused.end(), byAddress);
        for (const DirEntry* e : _refused)
            if (directoryOf(*e) != NONE)
                _refusedDirectories.push_back(directoryOf(*e));
        mystl::heap_sort(_refusedDirectories.begin(), _refusedDirectories.end(), lowerBlock);
    }

    void refuseRepeatedNames(mystl::vector<NameKey>& keys) {
        // Names already in strictly rising order hold no name twice: records
        // are often sorted so, and the sort is spared.
        size_t rising = 1;
        while (rising < keys.size() && compareNames(keys[rising - 1], keys[rising]) < 0)
            ++rising;
        if (rising >= keys.size())
            return;
        mystl::heap_sort(keys.begin(), keys.end(), byName);
        for (size_t run = 0; run < keys.size();) {
            size_t end = run + 1;
            bool byVersion = hasIsoVersion(*keys[run].record);
            while (end < keys.size() && compareNames(keys[run], keys[end]) == 0) {
                byVersion = byVersion && hasIsoVersion(*keys[end].record);
                ++end;
            }
            // The highest version when all of them are ISO names with
            // versions, else the first record.
            size_t kept = run;
            for (size_t k = run + 1; k < end; ++k)
                if (byVersion && keys[k].version > keys[kept].version)
                    kept = k;
            for (size_t k = run; k < end; ++k)
                if (k != kept)
                    _refused.push_back(keys[k].record);
            run = end;
        }
    }

    bool isRefused(const DirEntry* e) const {
        size_t low = mystl::partitionPoint(_refused.size(), [&](size_t i) { return _refused[i] < e; });
        return low < _refused.size() && _refused[low] == e;
    }

    bool isRefusedDirectory(uint32_t lba) const {
        size_t low = mystl::partitionPoint(_refusedDirectories.size(),
                                           [&](size_t i) { return _refusedDirectories[i] < lba; });
        return low < _refusedDirectories.size() && _refusedDirectories[low] == lba;
    }

    // A directory's attributes are those its own "." record gives.
    EntryAttributes directoryAttributes(uint32_t lba) const {
        size_t k = _directories.find(lba);
        bool known = k < _directories.size() && _tree.keepsAttributes();
        return known ? attributesOf(_directories[k][0]) : EntryAttributes();
    }

    void addRoot() {
        NewEntry root;
        root.kind = EntryKind::DIRECTORY;
        root.origin = _rootLba;
        _tree.add(root, directoryAttributes(_rootLba));
        size_t k = _directories.find(_rootLba);
        if (k < _directories.size())
            _entryOf[k] = 0;
    }

    // Adds the directory at `lba` after every directory above it that is not
    // in the tree yet. A directory without a path stands below the root,
    // refused with the reason.
    uint32_t addDirectory(uint32_t lba) {
        size_t k = _directories.find(lba);
        if (k < _directories.size() && _entryOf[k] != NONE)
            return _entryOf[k];
        if (!_paths.hasPath(lba))
            return _paths.hidden(lba) ? addHiddenPathless(lba, k) : addPathless(lba, k);
        // The climb ends at the root, which is in the tree; a path has no
        // more levels than there are directories.
        mystl::vector<uint32_t> chain;
        uint32_t at = lba;
        uint32_t top = NONE;
        for (size_t steps = 0; steps <= _directories.size(); ++steps) {
            size_t position = _directories.find(at);
            if (position < _directories.size() && _entryOf[position] != NONE) {
                top = _entryOf[position];
                break;
            }
            uint32_t parentLba;
            const char* name;
            size_t length;
            if (!_paths.lastLevel(at, parentLba, name, length) || position == _directories.size())
                return addPathless(lba, k);
            chain.push_back(at);
            at = parentLba;
        }
        if (top == NONE)
            return addPathless(lba, k);
        for (size_t c = chain.size(); c-- > 0;)
            top = addLevel(chain[c], top);
        return top;
    }

    uint32_t addLevel(uint32_t lba, uint32_t parent) {
        uint32_t parentLba;
        size_t length = 0;
        NewEntry e;
        _paths.lastLevel(lba, parentLba, e.name, length);
        e.nameLength = length > UINT16_MAX ? UINT16_MAX : uint16_t(length);
        e.parent = parent;
        e.kind = EntryKind::DIRECTORY;
        e.origin = lba;
        e.refusal = isRefusedDirectory(lba) ? Refusal::NAME_GIVEN_TWICE
                    : _paths.hidden(lba)     ? Refusal::HIDDEN
                                             : Refusal::NONE;
        uint32_t added = _tree.add(e, directoryAttributes(lba));
        _entryOf[_directories.find(lba)] = added;
        return added;
    }

    // A hidden directory needs no path: the relocation directory, whose own
    // record xorriso marks as relocated too (-rr_reloc_dir), stands below
    // the root as an entry that is left out, as it would be with a path.
    uint32_t addHiddenPathless(uint32_t lba, size_t k) { return addBelowRoot(lba, k, Refusal::HIDDEN, ""); }

    uint32_t addPathless(uint32_t lba, size_t k) {
        try {
            _paths.length(lba);
            return addBelowRoot(lba, k, Refusal::NO_PATH, "the directory has no path");
        } catch (const Failure& f) {
            return addBelowRoot(lba, k, Refusal::NO_PATH, _tree.pool().keep(f.what(), mystl::strlen(f.what())));
        }
    }

    uint32_t addBelowRoot(uint32_t lba, size_t k, Refusal refusal, const char* why) {
        NewEntry e;
        e.parent = 0;
        e.kind = EntryKind::DIRECTORY;
        e.origin = lba;
        e.refusal = refusal;
        e.target = why;
        uint32_t added = _tree.add(e, directoryAttributes(lba));
        if (k < _directories.size())
            _entryOf[k] = added;
        return added;
    }

    // Symbolic links and special files are what Rock Ridge says they are;
    // with ISO names every record but a directory's is a plain file. A
    // record that Rock Ridge calls a link is one, whatever else it says.
    EntryKind kindOf(const DirEntry& e) const {
        const RecordExtras* x = _hostNames ? e.extras() : nullptr;
        if (x != nullptr && x->has(RecordExtras::SYMLINK))
            return EntryKind::SYMLINK;
        if (directoryOf(e) != NONE)
            return EntryKind::DIRECTORY;
        if (x == nullptr || !x->has(RecordExtras::ATTRIBUTES))
            return EntryKind::FILE;
        switch (x->mode & S_IFMT) {
        case S_IFIFO: return EntryKind::FIFO;
        case S_IFCHR:
        case S_IFBLK: return EntryKind::DEVICE;
        case S_IFSOCK: return EntryKind::SOCKET;
        default: return EntryKind::FILE;
        }
    }

    // Each record but a relocation's is a place in the reading order, the
    // further sections of a file not counted; directories and associated
    // files too, though they are no entries here.
    void addRecords(size_t position) {
        const Directory& d = _directories[position];
        uint32_t parent = _entryOf[position];
        for (size_t i = 2; i < d.size(); ++i) {
            const DirEntry& first = d[i];
            if (isRelocation(first))
                continue;
            size_t last = !first.isDir() && first.test(Flags::MULTI_EXTENT) ? lastSection(d, i) : i;
            bool entry = !first.isDir() && !first.test(Flags::ASSOCIATED);
            _reading.push_back(Reading{first.lba(), entry ? uint32_t(_tree.size()) : NONE});
            if (entry)
                addFile(d, i, last, parent);
            i = last;
        }
    }

    // A record that leads to a directory which the paths put elsewhere names
    // it a second time: it stands as a directory that holds nothing,
    // refused, and of one identity with the directory, so that the
    // extraction names it rather than dropping it without a word. Of the
    // records of the directory the paths put it in, the one of its name
    // there is its own (the first that leads to it where none is).
    void addSecondNames(size_t position) {
        const Directory& d = _directories[position];
        uint32_t parent = _entryOf[position];
        _leads.clear();
        for (size_t i = 2; i < d.size(); ++i) {
            uint32_t place = placedDirectoryOf(d, i);
            if (place != NONE)
                _leads.push_back(Lead{place, uint32_t(i)});
        }
        if (_leads.size() > 1)
            mystl::heap_sort(_leads.begin(), _leads.end(), byPlaceThenRecord);
        for (size_t run = 0; run < _leads.size();) {
            size_t end = run + 1;
            while (end < _leads.size() && _leads[end].place == _leads[run].place)
                ++end;
            uint32_t placed = _entryOf[_leads[run].place];
            size_t own = _tree[placed].parent == parent ? ownRecord(d, run, end, _tree[placed]) : end;
            for (size_t k = run; k < end; ++k)
                if (k != own)
                    _secondNames.push_back(_leads[k]);
            run = end;
        }
        // In the order of the records, which the messages follow.
        if (_secondNames.size() > 1)
            mystl::heap_sort(_secondNames.begin(), _secondNames.end(), byRecord);
        for (const Lead& second : _secondNames)
            addSecondName(d[second.record], parent, _entryOf[second.place]);
        _secondNames.clear();
    }

    // The place of the directory a named record leads to, where that
    // directory stands in the tree with a path; else NONE.
    uint32_t placedDirectoryOf(const Directory& d, size_t i) const {
        const DirEntry& r = d[i];
        uint32_t lba = directoryOf(r);
        if (lba == NONE || !isNamed(d, i) || isRefused(&r) || _paths.hidden(lba))
            return NONE;
        size_t k = placeOf(lba);
        if (k == _blocks.size() || _entryOf[k] == NONE || _tree[_entryOf[k]].refusal == Refusal::NO_PATH)
            return NONE;
        return uint32_t(k);
    }

    size_t ownRecord(const Directory& d, size_t run, size_t end, const Entry& placed) const {
        for (size_t k = run; k < end; ++k) {
            const DirEntry& r = d[_leads[k].record];
            NameKey a{r.hostName(), r.hostNameLength(), 0, 0, &r};
            NameKey b{placed.name, placed.nameLength, 0, 0, nullptr};
            if (compareNames(a, b) == 0)
                return k;
        }
        return run;
    }

    void addSecondName(const DirEntry& r, uint32_t parent, uint32_t placed) {
        NewEntry e;
        e.name = r.hostName();
        e.nameLength = r.hostNameLength() > UINT16_MAX ? UINT16_MAX : uint16_t(r.hostNameLength());
        e.parent = parent;
        e.kind = EntryKind::DIRECTORY;
        e.origin = directoryOf(r);
        e.refusal = Refusal::DIRECTORY_NAMED_AGAIN;
        uint64_t identity = uint64_t(e.origin) + 1;
        e.identity = identity;
        _tree.add(e, EntryAttributes());
        _tree.setIdentity(placed, identity);
    }

    // The records are read in the order that a heap sort by block leaves
    // them in, which orders records of one block among themselves.
    void rankByBlock() {
        mystl::heap_sort(_reading.begin(), _reading.end(), byBlock);
        uint32_t rank = 0;
        for (const Reading& r : _reading)
            if (r.entry != NONE)
                _tree.setRank(r.entry, rank++);
    }

    // The entry that record r names below `parent`: its name, kind, link
    // target, device and how its data is stored.
    NewEntry entryOf(const DirEntry& r, uint32_t parent) const {
        const RecordExtras* x = r.extras();
        NewEntry e;
        e.name = r.hostName();
        e.nameLength = uint16_t(r.hostNameLength());
        e.parent = parent;
        e.kind = kindOf(r);
        e.origin = r.parentLBA();
        if (e.kind == EntryKind::FILE)
            e.encoding = dataMarkOf(r);
        if (e.kind == EntryKind::SYMLINK) {
            e.target = x->target;
            e.targetLength = x->targetLength;
        }
        if (e.kind == EntryKind::DEVICE)
            e.device = uint64_t(makedev(x->deviceHigh, x->deviceLow));
        return e;
    }

    // Only a plain file's data is read; the others keep where they are
    // recorded.
    void addSections(const Directory& d, size_t first, size_t last, EntryKind kind) {
        bool data = kind == EntryKind::FILE;
        for (size_t k = first; k <= last; ++k)
            _tree.addSection(DataSection{uint64_t(d[k].lba()) * BLOCK_SIZE, data ? d[k].dataLength() : 0});
    }

    void addFile(const Directory& d, size_t first, size_t last, uint32_t parent) {
        const DirEntry& r = d[first];
        NewEntry e = entryOf(r, parent);
        e.refusal = isRefused(&r) ? Refusal::NAME_GIVEN_TWICE : Refusal::NONE;
        _tree.add(e, _tree.keepsAttributes() ? attributesOf(r) : EntryAttributes());
        addSections(d, first, last, e.kind);
    }

    Directories& _directories;
    const DirectoryPaths& _paths;
    uint32_t _rootLba;
    bool _hostNames;
    bool _releaseRecords;
    EntryTree& _tree;
    // Records that another record of their directory shadows, by address,
    // and the directories they lead to, by block.
    mystl::vector<const DirEntry*> _refused;
    mystl::vector<uint32_t> _refusedDirectories;
    // By the directory's place in `directories`: its entry, or NONE (in
    // the records' view, the entry it is walked from).
    mystl::vector<uint32_t> _entryOf;
    // The records' view: a directory being walked and its next record; the
    // bytes of records given back since the system last had them; and by
    // the directory's place, its block and the length of its extent.
    struct Walk {
        uint32_t directory;
        size_t next;
    };
    static const size_t RELEASE_STEP = size_t(1) << 20;
    size_t _released = 0;
    mystl::vector<uint32_t> _blocks;
    mystl::vector<uint32_t> _extentLengths;
    // Every record in the order read, with its entry or NONE.
    mystl::vector<Reading> _reading;
    // The records of one directory that lead to directories, and those of
    // them that name a directory a second time.
    mystl::vector<Lead> _leads;
    mystl::vector<Lead> _secondNames;
};
}  // namespace

void buildIsoTree(Directories& directories, const DirectoryPaths& paths, uint32_t rootLba, bool hostNames,
                  bool releaseRecords, EntryTree& tree, IsoTreeView view) {
    IsoTreeBuilder(directories, paths, rootLba, hostNames, releaseRecords, tree).build(view);
}
