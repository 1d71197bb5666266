// The extraction.
#include "extract.h"

#include "escape.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The longest path below the extraction root that the host can open: its
// path limit less the terminating zero. Deeper files are left out, which
// also keeps a deep tree from costing time with the square of its depth.
const uint32_t LONGEST_PATH = 4095;
const uint32_t NO_SET = UINT32_MAX;

typedef Extractor::Item Item;
typedef Extractor::Section Section;

bool isExtracted(const DirEntry& e) { return !e.isDir() && !e.test(Flags::ASSOCIATED); }

bool byBlock(const Item& a, const Item& b) { return a.record->lba() < b.record->lba(); }

// An item's data as a sort key: files with identical data have equal keys.
struct DataKey {
    uint32_t lba;
    uint32_t length;
    uint32_t count;
    uint64_t hash;
    uint32_t item;
};

bool byDataKey(const DataKey& a, const DataKey& b) {
    if (a.lba != b.lba)
        return a.lba < b.lba;
    if (a.length != b.length)
        return a.length < b.length;
    if (a.count != b.count)
        return a.count < b.count;
    return a.hash < b.hash;
}

bool sameKey(const DataKey& a, const DataKey& b) { return !byDataKey(a, b) && !byDataKey(b, a); }

// The order in which files claim their data: where it starts, then the
// longest first, so that of records that share a start the one holding the
// most is kept, whatever order they are written in.
struct Claim {
    uint64_t start;
    uint64_t length;
    uint32_t item;
};

bool byPreference(const Claim& a, const Claim& b) {
    if (a.start != b.start)
        return a.start < b.start;
    if (a.length != b.length)
        return a.length > b.length;
    return a.item < b.item;
}

struct ExtentRef {
    uint64_t start;
    uint32_t section;
};

bool byStart(const ExtentRef& a, const ExtentRef& b) { return a.start < b.start; }

// A Fenwick tree of marks over the extents in start order: marking, and
// finding the last marked extent before a position, each take log n steps.
void addMark(mystl::vector<uint32_t>& tree, size_t pos, bool on) {
    for (size_t i = pos + 1; i < tree.size(); i += i & (~i + 1))
        tree[i] = on ? tree[i] + 1 : tree[i] - 1;
}

uint32_t marksBefore(const mystl::vector<uint32_t>& tree, size_t end) {
    uint32_t count = 0;
    for (size_t i = end; i > 0; i -= i & (~i + 1))
        count += tree[i];
    return count;
}

// REQUIRES: 1 <= nth <= the number of marks
size_t nthMark(const mystl::vector<uint32_t>& tree, uint32_t nth) {
    size_t pos = 0;
    size_t step = 1;
    while (step * 2 < tree.size())
        step *= 2;
    for (; step > 0; step /= 2)
        if (pos + step < tree.size() && tree[pos + step] < nth) {
            pos += step;
            nth -= tree[pos];
        }
    return pos;
}

template <typename T>
void fill(mystl::vector<T>& v, size_t n, const T& value) {
    v.clear();
    v.reserve(n);
    for (size_t i = 0; i < n; ++i)
        v.push_back(value);
}

bool sameFile(const struct stat& st, uint64_t device, uint64_t inode) {
    return uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode;
}
}  // namespace

Extractor::Extractor(const Directories& directories, const PathTable& pathTable, ostream2& out, ostream2& err)
    : _directories(directories), _pathTable(pathTable), _out(out), _err(err) {}

int Extractor::run(istream2& s, const char* outputDir) {
    FileSystem fs(outputDir);
    gather();
    findIdenticalData();
    indexExtents();
    decideOverlaps();
    int failures = 0;
    for (uint32_t i = 0; i < _items.size(); ++i)
        if (!extractItem(s, fs, i))
            ++failures;
    return failures;
}

// Every record but the first two of each directory, in block order. The
// sections of a file recorded in several extents travel with its first
// section, which alone stands in the list. Directories and associated files
// are sorted with the rest, so that files of one block keep their order.
void Extractor::gather() {
    size_t records = 0;
    for (const Directory& d : _directories)
        records += d.size() > 2 ? d.size() - 2 : 0;
    mystl::vector<Item> all;
    all.reserve(records);
    for (const Directory& d : _directories)
        gatherDirectory(d, all);
    mystl::make_heap(all.begin(), all.end(), byBlock);
    mystl::sort_heap(all.begin(), all.end(), byBlock);
    size_t extracted = 0;
    for (const Item& item : all)
        extracted += isExtracted(*item.record) ? 1 : 0;
    _items.reserve(extracted);
    for (const Item& item : all)
        if (isExtracted(*item.record))
            _items.push_back(item);
}

void Extractor::gatherDirectory(const Directory& d, mystl::vector<Item>& all) {
    for (size_t i = 2; i < d.size(); ++i) {
        const DirEntry& e = d[i];
        Item item{&e, uint32_t(_sections.size()), 1};
        _sections.push_back(Section{e.lba(), e.dataLength()});
        if (!e.isDir() && e.test(Flags::MULTI_EXTENT)) {
            bool more = true;
            while (more && i + 1 < d.size() && mystl::strcmp(d[i + 1].storedName(), e.storedName()) == 0) {
                ++i;
                _sections.push_back(Section{d[i].lba(), d[i].dataLength()});
                ++item.sectionCount;
                more = d[i].test(Flags::MULTI_EXTENT);
            }
        }
        all.push_back(item);
    }
}

uint64_t Extractor::dataLength(const Item& item) const {
    uint64_t length = 0;
    for (uint32_t k = 0; k < item.sectionCount; ++k)
        length += _sections[item.firstSection + k].length;
    return length;
}

// Files whose section lists are equal hold identical data (hard links): each
// such set gets one holder. Sorting by first section, length, count and a
// hash of the list brings each set together; a member joins the set of the
// first of its run only if its list is equal, so a hash that collides never
// links different data.
void Extractor::findIdenticalData() {
    mystl::vector<DataKey> keys;
    keys.reserve(_items.size());
    for (uint32_t i = 0; i < _items.size(); ++i) {
        const Item& item = _items[i];
        if (dataLength(item) == 0)
            continue;
        uint64_t hash = 14695981039346656037ull;
        for (uint32_t k = 0; k < item.sectionCount; ++k) {
            const Section& section = _sections[item.firstSection + k];
            hash = (hash ^ section.lba) * 1099511628211ull;
            hash = (hash ^ section.length) * 1099511628211ull;
        }
        const Section& first = _sections[item.firstSection];
        keys.push_back(DataKey{first.lba, first.length, item.sectionCount, hash, i});
    }
    mystl::make_heap(keys.begin(), keys.end(), byDataKey);
    mystl::sort_heap(keys.begin(), keys.end(), byDataKey);
    fill(_setOf, _items.size(), NO_SET);
    for (size_t run = 0; run < keys.size();) {
        size_t end = run + 1;
        while (end < keys.size() && sameKey(keys[run], keys[end]))
            ++end;
        if (end - run > 1) {
            const Item& leader = _items[keys[run].item];
            uint32_t set = uint32_t(_holders.size());
            _holders.push_back(Holder{false, 0, 0, 0});
            for (size_t k = run; k < end; ++k) {
                const Item& member = _items[keys[k].item];
                bool equal = true;
                for (uint32_t j = 0; j < member.sectionCount && equal; ++j) {
                    const Section& a = _sections[member.firstSection + j];
                    const Section& b = _sections[leader.firstSection + j];
                    equal = a.lba == b.lba && a.length == b.length;
                }
                if (equal)
                    _setOf[keys[k].item] = set;
            }
        }
        run = end;
    }
}

// Every section with data, in the order of its start in the image.
void Extractor::indexExtents() {
    mystl::vector<ExtentRef> extents;
    fill(_itemOfSection, _sections.size(), NO_SET);
    for (uint32_t i = 0; i < _items.size(); ++i)
        for (uint32_t k = 0; k < _items[i].sectionCount; ++k)
            _itemOfSection[_items[i].firstSection + k] = i;
    for (uint32_t k = 0; k < _sections.size(); ++k)
        if (_itemOfSection[k] != NO_SET && _sections[k].length > 0)
            extents.push_back(ExtentRef{_sections[k].start(), k});
    mystl::make_heap(extents.begin(), extents.end(), byStart);
    mystl::sort_heap(extents.begin(), extents.end(), byStart);
    fill(_extentOfSection, _sections.size(), NO_SET);
    _extents.reserve(extents.size());
    for (uint32_t pos = 0; pos < extents.size(); ++pos) {
        _extents.push_back(extents[pos].section);
        _extentOfSection[extents[pos].section] = pos;
    }
    fill(_claimed, extents.size() + 1, uint32_t(0));
}

// Claims the item's sections. Data is written once, for one name: a section
// that overlaps data claimed before (its own earlier sections included)
// refuses the whole file. Returns the item whose data it overlaps, or NO_SET.
uint32_t Extractor::claimData(uint32_t i) {
    const Item& item = _items[i];
    for (uint32_t k = 0; k < item.sectionCount; ++k) {
        uint32_t section = item.firstSection + k;
        if (_sections[section].length == 0)
            continue;
        uint64_t start = _sections[section].start(), end = _sections[section].end();
        size_t low = 0, high = _extents.size();
        while (low < high) {
            size_t mid = low + (high - low) / 2;
            if (_sections[_extents[mid]].start() < end)
                low = mid + 1;
            else
                high = mid;
        }
        uint32_t before = marksBefore(_claimed, low);
        if (before > 0) {
            uint32_t other = _extents[nthMark(_claimed, before)];
            if (_sections[other].end() > start) {
                releaseData(i);
                return _itemOfSection[other];
            }
        }
        addMark(_claimed, _extentOfSection[section], true);
    }
    return NO_SET;
}

// Decides, before anything is written, which files keep their data: each in
// order of preference claims it unless that overlaps what is claimed. Files
// with identical data share one claim; files that will not be extracted for
// their names claim nothing.
void Extractor::decideOverlaps() {
    mystl::vector<Claim> order;
    order.reserve(_items.size());
    for (uint32_t i = 0; i < _items.size(); ++i) {
        uint64_t length = dataLength(_items[i]);
        if (length > 0)
            order.push_back(Claim{_sections[_items[i].firstSection].start(), length, i});
    }
    mystl::make_heap(order.begin(), order.end(), byPreference);
    mystl::sort_heap(order.begin(), order.end(), byPreference);
    fill(_overlaps, _items.size(), NO_SET);
    mystl::vector<uint32_t> setDecided;
    fill(setDecided, _holders.size(), NO_SET);
    for (const Claim& claim : order) {
        uint32_t i = claim.item;
        if (!isExtractable(_items[i]))
            continue;
        uint32_t set = _setOf[i];
        if (set != NO_SET && setDecided[set] != NO_SET) {
            _overlaps[i] = _overlaps[setDecided[set]];
            continue;
        }
        _overlaps[i] = claimData(i);
        if (set != NO_SET)
            setDecided[set] = i;
    }
}

// Whether the file's name and path let it be extracted; a path the table
// cannot give is left for the extraction to report when it comes to it.
bool Extractor::isExtractable(const Item& item) {
    const DirEntry& e = *item.record;
    try {
        if (uint64_t(_pathTable.hostPathLength(e.parentLBA())) + 1 + mystl::strlen(e.storedName()) > LONGEST_PATH)
            return false;
        bool safe = isSafeName(e.storedName());
        for (const string2& dir : directoryPath(e.parentLBA()))
            safe = safe && isSafeName(dir.c_str());
        return safe;
    } catch (const char*) {
        return false;
    }
}

bool Extractor::reportOverlap(uint32_t i) {
    uint32_t owner = _overlaps[i];
    if (owner == NO_SET)
        return false;
    if (owner == i) {
        reportFile("Not extracted, its data overlaps itself: ", _items[i], nullptr);
        return true;
    }
    _err << "Not extracted, its data overlaps that of ";
    dumpPathOf(_err, _items[owner]);
    _err << ": ";
    dumpPathOf(_err, _items[i]);
    _err << "\n";
    return true;
}

// Gives back whatever sections of the item are claimed.
void Extractor::releaseData(uint32_t i) {
    const Item& item = _items[i];
    for (uint32_t k = 0; k < item.sectionCount; ++k) {
        uint32_t pos = _extentOfSection[item.firstSection + k];
        if (pos == NO_SET)
            continue;
        if (marksBefore(_claimed, pos + 1) - marksBefore(_claimed, pos) == 1)
            addMark(_claimed, pos, false);
    }
}

// Files in block order mostly come directory by directory, so the path of
// the last directory asked for is kept rather than climbed again.
const FSPath& Extractor::directoryPath(uint32_t lba) {
    if (!_lastPathKnown || lba != _lastPathLBA) {
        _lastPathKnown = false;
        _lastPath = _pathTable.recurse(lba);
        _lastPathLBA = lba;
        _lastPathKnown = true;
    }
    return _lastPath;
}

bool Extractor::fitsTheHost(const DirEntry& e) {
    const char* name = e.storedName();
    if (uint64_t(_pathTable.hostPathLength(e.parentLBA())) + 1 + mystl::strlen(name) <= LONGEST_PATH)
        return true;
    _err << "Not extracted, its path is longer than the host allows (" << uint64_t(LONGEST_PATH) << " bytes): ";
    writeEscaped(_err, name);
    _err << " in the directory at block " << e.parentLBA() << "\n";
    return false;
}

void Extractor::dumpPathOf(ostream2& os, const Item& item) {
    directoryPath(item.record->parentLBA()).dump(os);
    os << "/";
    writeEscaped(os, item.record->storedName());
}

void Extractor::reportFile(const char* what, const Item& item, const char* why) {
    _err << what;
    dumpPathOf(_err, item);
    if (why)
        _err << ": " << why;
    _err << "\n";
}

// A name from the image that would leave its directory is never used: the
// file is reported and left out, and extraction goes on.
bool Extractor::extractItem(istream2& s, FileSystem& fs, uint32_t i) {
    const Item& item = _items[i];
    const DirEntry& e = *item.record;
    if (!fitsTheHost(e))
        return false;
    const FSPath& path = directoryPath(e.parentLBA());
    bool safe = isSafeName(e.storedName());
    for (const string2& dir : path)
        safe = safe && isSafeName(dir.c_str());
    if (!safe) {
        reportFile("Not extracted, its name would leave the extraction directory: ", item, nullptr);
        return false;
    }
    if (reportOverlap(i))
        return false;
    uint32_t set = _setOf[i];
    bool linked = set != NO_SET && _holders[set].held;
    dumpPathOf(_out, item);
    _out << endl;
    int dirFd = fs.chmkdir(path);
    if (linked && linkToHolder(fs, i, dirFd))
        return true;
    return writeFile(s, fs, i, dirFd);
}

// The name is replaced: whatever stands there (a file, a link, a FIFO, a
// device) is removed and a new file is made, which fails rather than opens
// anything that appears in between. A directory of that name stays.
int Extractor::createFile(int dirFd, const char* name) {
    if (unlinkat(dirFd, name, 0) != 0 && errno != ENOENT)
        return -1;
    return openat(dirFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Makes the name a hard link of the set's holder, unless the name already
// is that file (a second record of the same name and data).
bool Extractor::linkToHolder(FileSystem& fs, uint32_t i, int dirFd) {
    const Holder& holder = _holders[_setOf[i]];
    const DirEntry& source = *_items[holder.item].record;
    const char* name = _items[i].record->storedName();
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, holder.device, holder.inode))
        return true;
    int sourceDir = fs.openBelow(_pathTable.recurse(source.parentLBA()));
    if (sourceDir < 0)
        return false;
    bool linked = fstatat(sourceDir, source.storedName(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                  sameFile(st, holder.device, holder.inode) &&
                  (unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) &&
                  linkat(sourceDir, source.storedName(), dirFd, name, 0) == 0;
    close(sourceDir);
    return linked;
}

bool Extractor::writeFile(istream2& s, FileSystem& fs, uint32_t i, int dirFd) {
    const Item& item = _items[i];
    uint32_t set = _setOf[i];
    int fd = createFile(dirFd, item.record->storedName());
    if (fd < 0) {
        int err = errno;
        reportFile("Cannot create ", item, strerror(err));
        return false;
    }
    ofstream2 of;
    of.attach(fd);
    bool written;
    if (set != NO_SET && _holders[set].held && !s.reachable(_sections[item.firstSection].start())) {
        written = copyFromHolder(fs, _holders[set], of, dataLength(item));
    } else {
        written = true;
        for (uint32_t k = 0; k < item.sectionCount && written; ++k)
            written = copySection(s, of, _sections[item.firstSection + k], item);
    }
    if (written && set != NO_SET && !_holders[set].held)
        hold(i, of.fd());
    if (!of.close() || !written) {
        reportFile("Cannot write ", item, strerror(of.error()));
        return false;
    }
    return true;
}

void Extractor::hold(uint32_t i, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    _holders[_setOf[i]] = Holder{true, i, uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

// Where no link can be made and the input has passed the data, the data
// comes from the holder, if it is still the file that was written.
bool Extractor::copyFromHolder(FileSystem& fs, const Holder& holder, ofstream2& of, uint64_t length) {
    const DirEntry& source = *_items[holder.item].record;
    int dir = fs.openBelow(_pathTable.recurse(source.parentLBA()));
    int fd = dir < 0 ? -1 : openat(dir, source.storedName(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0)
        close(dir);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !sameFile(st, holder.device, holder.inode)) {
        if (fd >= 0)
            close(fd);
        of.recordError(ENOENT);
        return false;
    }
    char buffer[1 << 16];
    uint64_t done = 0;
    while (done < length && of.error() == 0) {
        size_t want = length - done < sizeof(buffer) ? size_t(length - done) : sizeof(buffer);
        ssize_t got = pread(fd, buffer, want, off_t(done));
        if (got <= 0) {
            of.recordError(got < 0 ? errno : EIO);
            break;
        }
        of.write(buffer, size_t(got));
        done += uint64_t(got);
    }
    close(fd);
    return of.error() == 0;
}

// An empty section needs no data, so the input does not move for it.
bool Extractor::copySection(istream2& s, ofstream2& of, const Section& section, const Item& item) {
    if (section.length == 0)
        return true;
    s.ignore(int64_t(section.start() - s.tellg()), 10);
    uint64_t copied = s.copyTo(of, section.length);
    if (of.error() != 0)
        return false;
    if (copied < section.length) {
        of.close();
        ostringstream2 text;
        text << "The image ends inside the data of ";
        dumpPathOf(text, item);
        throw Failure(text.str());
    }
    return true;
}
