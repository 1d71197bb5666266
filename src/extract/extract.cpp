// The extraction.
#include "extract/extract.h"

#include "host/attributes.h"
#include "support/escape.h"
#include "tree/datakey.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
const uint32_t LONGEST_PATH = LONGEST_HOST_PATH;
const uint32_t NO_SET = UINT32_MAX;
// A directory's path leads to another directory than the one made.
const int REPLACED = -1;

typedef Entry Item;

// Where an entry's data starts in the image; 0 when none is recorded.
uint64_t firstRecordedByteOf(const EntryTree& tree, const Entry& e) {
    for (uint32_t k = 0; k < e.sectionCount; ++k)
        if (!tree.section(e, k).isZeros())
            return tree.section(e, k).start;
    return 0;
}

// Where an entry's data starts, and its rank among those that start there.
struct ReadOrder {
    uint64_t start;
    uint32_t rank;
    uint32_t entry;
};

bool readBefore(const ReadOrder& a, const ReadOrder& b) { return a.start != b.start ? a.start < b.start : a.rank < b.rank; }

// Errors that say a path no longer leads anywhere; every other one (no
// descriptors, no memory, an I/O error) says nothing of what stands there.
bool isAbsence(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

bool isOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// A name that stays inside its directory and holds no zero byte.
bool isUsableName(const Entry& e) { return isSafeName(e.name, e.nameLength); }

bool samePath(const FSPath& a, const FSPath& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (mystl::strcmp(a[i].c_str(), b[i].c_str()) != 0)
            return false;
    return true;
}

// Records of one extent hold the same data only if they read it the same way.
bool sameEncoding(const DataMark* a, const DataMark* b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->encoding == b->encoding && a->size == b->size && a->blockLog2 == b->blockLog2;
}

// "A/B" for a path of levels A and B; returns the length written.
size_t pathText(const FSPath& path, char* out, size_t capacity) {
    size_t length = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        const char* name = path[i].c_str();
        size_t n = mystl::strlen(name);
        if (length + (i > 0 ? 1 : 0) + n >= capacity)
            return length;
        if (i > 0)
            out[length++] = '/';
        mystl::memcpy(out + length, name, n);
        length += n;
    }
    return length;
}
}  // namespace

Extractor::Extractor(const EntryTree& tree, const ExtractOptions& choices, ostream2& out, ostream2& err)
    : _tree(tree), _choices(choices), _out(out), _err(err), _umask(processUmask()), _asRoot(geteuid() == 0),
      _patterns(_choices.includes, _choices.excludes) {}

// The attributes to give an entry: its mode, owner and times where the
// image records them; else 0644 for a file and 0755 for a directory less the
// umask.
HostAttributes Extractor::attributesOf(const Item& item) const {
    const EntryAttributes& a = _tree.attributes(item);
    HostAttributes h;
    mystl::memset(&h, 0, sizeof(h));
    if (a.has(EntryAttributes::MODE)) {
        h.mode = a.mode & 07777;
        h.hasOwner = true;
        h.uid = a.uid;
        h.gid = a.gid;
    } else {
        h.mode = (item.isDirectory() ? 0755u : 0644u) & ~uint32_t(_umask);
    }
    if (a.has(EntryAttributes::TIMES)) {
        h.hasTimes = true;
        h.modified = a.modified;
        h.modifiedNanoseconds = a.modifiedNanoseconds;
        h.accessed = a.accessed;
        h.accessedNanoseconds = a.accessedNanoseconds;
    }
    return h;
}

bool Extractor::hasZeros(const Item& item) const {
    for (uint32_t k = 0; k < item.sectionCount; ++k)
        if (_tree.section(item, k).isZeros())
            return true;
    return false;
}

// Where the reading stands once the entry is written.
uint64_t Extractor::dataEnd(const Item& item) const {
    for (uint32_t k = item.sectionCount; k-- > 0;)
        if (!_tree.section(item, k).isZeros())
            return _tree.section(item, k).end();
    return 0;
}

int Extractor::run(istream2& s, const char* outputDir) {
    gather();
    findIdenticalData();
    indexExtents();
    decideOverlaps();
    int failures = reportShadowedDirectories();
    if (_choices.toStdout) {
        failures += writeToStdout(s);
    } else {
        FileSystem fs(outputDir);
        _fs = &fs;
        StagingArea staging(fs.root());
        _staging = &staging;
        startWorkers(s);
        try {
            if (_choices.progress != nullptr)
                _choices.progress->totalFiles(_items.size());
            for (uint32_t i = 0; i < _items.size(); ++i) {
                if (!extractItem(s, fs, i))
                    ++failures;
                if (_choices.progress != nullptr)
                    _choices.progress->update(dataEnd(itemAt(i)), i + 1);
            }
            settle();
            // Before the directories' times are restored, which removing
            // it would change.
            failures += staging.removeAll(_err);
            if (_choices.preserve)
                failures += finishDirectories(fs);
        } catch (...) {
            // What was handed over is finished and reported before the
            // failure that ends the run, as one thread would have it.
            settle();
            _jobs.stop();
            _fs = nullptr;
            _staging = nullptr;
            throw;
        }
        _jobs.stop();
        _fs = nullptr;
        _staging = nullptr;
    }
    return failures + _lateFailures + _patterns.reportUnmatched(_err);
}

// Workers read file data themselves from an input they can read at any
// place, a regular file; from any other (a pipe) this thread reads it in
// order and lends it to them, so that reading and writing overlap.
void Extractor::startWorkers(istream2& s) {
    if (_choices.jobs <= 1)
        return;
    struct stat st;
    _seekable = s.seekable() && fstat(s.descriptor(), &st) == 0 && S_ISREG(st.st_mode);
    if (!_seekable) {
        _jobs.start(-1, 0, _choices.jobs, 0, _choices.runner);
        return;
    }
    uint64_t start = s.imageStart();
    _inputSize = uint64_t(st.st_size) > start ? uint64_t(st.st_size) - start : 0;
    _jobs.start(s.descriptor(), start, _choices.jobs, largestBlockLog2(), _choices.runner);
}

// The threads decode compressed files too where there are any: they are
// given decoders for the largest blocks among them.
uint8_t Extractor::largestBlockLog2() const {
    uint8_t largest = 0;
    for (uint32_t i : _items) {
        const DataMark* mark = markOf(_tree[i]);
        if (mark != nullptr && mark->encoding != DataEncoding::UNKNOWN && mark->blockLog2 > largest &&
            mark->blockLog2 <= ZisofsDecoder::LARGEST_BLOCK2_LOG2)
            largest = mark->blockLog2;
    }
    return largest;
}

// A file whose data the input ends inside ends the run; it is written in
// order, after every file before it, so the run ends as with one thread.
bool Extractor::passesTheInputEnd(const Item& item) const {
    for (uint32_t k = 0; k < item.sectionCount; ++k) {
        const DataSection& section = _tree.section(item, k);
        if (section.length > 0 && !section.isZeros() && section.end() > _inputSize)
            return true;
    }
    return false;
}

namespace {
// The attributes --preserve restores, applied once a file's data is written.
class AttributesFinish : public CopyWorkers::Finish {
public:
    AttributesFinish(const HostAttributes& a, bool asRoot, mode_t created)
        : _a(a), _asRoot(asRoot), _created(created) {}
    int apply(int fd) override { return applyAttributes(fd, _a, _asRoot, _created) ? 0 : errno; }

private:
    HostAttributes _a;
    bool _asRoot;
    mode_t _created;
};

// Each section of a file is one piece for one thread: measured on ext4, a
// large file cut into pieces that several threads write at once takes many
// times the system time, and longer, than one thread writing it whole.
// Small files cost less to copy in order than to hand over.
const uint64_t HANDED_OVER = uint64_t(256) << 10;
// The most files handed over and not yet seen complete, each holding a descriptor.
const size_t MOST_PENDING = 64;
}  // namespace

// The space of a file handed over is taken before any thread writes it, in
// the order of the files: a disk that fills up then fails at the same file
// as with one thread, which is then written in order, as one thread would,
// after everything before it. On a host that cannot take space ahead (ext2,
// for one) every file is written so, or files written side by side would
// fill the disk at other files than one thread.
bool Extractor::reserveSpace(int fd, uint64_t length) {
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(length)) == 0)
        return true;
    settle();
    return false;
}

void Extractor::handOver(uint32_t i, int fd, const HostAttributes& attributes, mode_t created) {
    const Item& item = itemAt(i);
    CopyWorkers::Finish* finish = _choices.preserve ? new AttributesFinish(attributes, _asRoot, created) : nullptr;
    uint32_t file = _jobs.handOutFile(i, fd, finish);
    CopyWorkers& workers = _jobs.workers();
    uint64_t offset = 0;
    if (markOf(item) != nullptr)
        workers.decode(file, *markOf(item), _tree.section(item, 0).start, _tree.section(item, 0).length);
    for (uint32_t k = 0; k < item.sectionCount && markOf(item) == nullptr; ++k) {
        const DataSection& section = _tree.section(item, k);
        if (section.length > 0 && !section.isZeros())
            workers.copy(file, section.start, offset, section.length);
        offset += section.length;
    }
    workers.seal(file);
    takeBack(MOST_PENDING);
}

// The data is read here, in order, into buffers the workers write out. Data
// that ends early ends the run once everything before it is written, as with
// one thread: what was read of the file is written, and its attributes are
// left as they are.
void Extractor::handOverFromPipe(istream2& s, uint32_t i, int fd, const HostAttributes& attributes, mode_t created) {
    const Item& item = itemAt(i);
    CopyWorkers::Finish* finish = _choices.preserve ? new AttributesFinish(attributes, _asRoot, created) : nullptr;
    uint32_t file = _jobs.handOutFile(i, fd, finish);
    CopyWorkers& workers = _jobs.workers();
    bool whole = true;
    uint64_t offset = 0;
    try {
        for (uint32_t k = 0; k < item.sectionCount && whole; ++k) {
            const DataSection& section = _tree.section(item, k);
            if (section.isZeros()) {
                offset += section.length;
                continue;
            }
            if (section.length > 0)
                s.moveTo(section.start);
            for (uint64_t done = 0; done < section.length && whole;) {
                char* buffer = workers.borrowBuffer();
                uint64_t left = section.length - done;
                size_t want = left < CopyWorkers::BUFFER_SIZE ? size_t(left) : CopyWorkers::BUFFER_SIZE;
                s.read(buffer, want);
                size_t got = s.gcount();
                if (got > 0)
                    workers.write(file, buffer, offset + done, got);
                else
                    workers.giveBack(buffer);
                done += got;
                whole = got == want;
            }
            offset += section.length;
        }
    } catch (...) {
        // A section the pipe cannot go back to ends the run: the file is
        // closed with what it has, or waiting for it would never end.
        workers.dropFinish(file);
        workers.seal(file);
        throw;
    }
    if (!whole)
        workers.dropFinish(file);
    workers.seal(file);
    if (!whole) {
        settle();
        ostringstream2 text;
        text << "The image ends inside the data of ";
        dumpPathOf(text, item);
        throw Failure(text.str());
    }
    takeBack(MOST_PENDING);
}

void Extractor::takeBack(size_t keep) {
    while (_jobs.running() && _jobs.outstanding() > keep) {
        OrderedJobs::Result result = _jobs.takeOldest();
        if (result.batch)
            batchTakenBack();
        else
            fileTakenBack(result);
    }
}

void Extractor::fileTakenBack(const OrderedJobs::Result& result) {
    const Item& item = itemAt(result.item);
    if (result.problem != ZisofsProblem::NONE) {
        removeUndecoded(item);
        holderFailed(result.item);
        describeFile("Not extracted, its data cannot be decoded: ", item, describe(result.problem));
        ++_lateFailures;
        return;
    }
    if (result.error == 0)
        return;
    if (!result.inFinish)
        holderFailed(result.item);
    describeFile(result.inFinish ? "Cannot restore the attributes of " : "Cannot write ", item,
                 strerror(result.error));
    ++_lateFailures;
}

// The path below the root of an item, as the patterns see it.
bool Extractor::isSelected(const Item& item) {
    if (_choices.includes.empty() && _choices.excludes.empty())
        return true;
    char path[LONGEST_PATH + 1];
    size_t length = pathText(directoryPath(item.parent), path, sizeof(path));
    if (length + 1 + item.nameLength > LONGEST_PATH)
        return false;
    if (length > 0)
        path[length++] = '/';
    mystl::memcpy(path + length, item.name, item.nameLength);
    length += item.nameLength;
    return _patterns.selects(path, length);
}

// The chosen files' data one after the other on standard output, in the
// order of the path lines, which are not printed; nothing is created.
int Extractor::writeToStdout(istream2& s) {
    _out.flush();
    ofstream2 of;
    of.attach(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    int failures = 0;
    for (uint32_t i = 0; i < _items.size(); ++i) {
        const Item& item = itemAt(i);
        if (isPassedOver(item) || !isSelected(item))
            continue;
        if (!isWanted(i)) {
            ++failures;
            continue;
        }
        if (item.kind != EntryKind::FILE)
            continue;
        // Identical data goes out once, for its first name.
        uint32_t set = _setOf[i];
        if (set != NO_SET && _holders[set].held) {
            _err << "Not written again, its data is that of ";
            dumpPathOf(_err, itemAt(_holders[set].item));
            _err << ": ";
            dumpPathOf(_err, item);
            _err << "\n";
            ++failures;
            continue;
        }
        if (set != NO_SET)
            _holders[set] = Holder{true, false, i, NO_PENDING, 0, 0};
        if (markOf(item) != nullptr) {
            StreamSink sink(of);
            ZisofsProblem problem = decodeData(s, sink, item);
            if (problem == ZisofsProblem::OUTPUT_FAILED)
                throw Failure("Cannot write to standard output");
            if (problem != ZisofsProblem::NONE) {
                describeFile("Not written whole, its data cannot be decoded: ", item, describe(problem));
                ++failures;
            }
            continue;
        }
        for (uint32_t k = 0; k < item.sectionCount; ++k)
            if (!copySection(s, of, _tree.section(item, k), item))
                throw Failure("Cannot write to standard output");
    }
    if (!of.close())
        throw Failure("Cannot write to standard output");
    return failures;
}

// Every entry but the directories, in the order of the first recorded byte
// of its data, entries without recorded data first; of entries recorded at
// one place, by rank.
void Extractor::gather() {
    size_t count = 0;
    for (uint32_t i = 1; i < _tree.size(); ++i)
        count += _tree[i].isDirectory() ? 0 : 1;
    _items.reserve(count);
    for (uint32_t i = 1; i < _tree.size(); ++i)
        if (!_tree[i].isDirectory())
            _items.push_back(i);
    // The keys stand side by side, so that sorting them does not chase
    // each entry's sections; the ranks of entries are distinct.
    mystl::vector<ReadOrder> order;
    order.reserve(_items.size());
    for (uint32_t i : _items)
        order.push_back(ReadOrder{firstRecordedByteOf(_tree, _tree[i]), _tree[i].rank, i});
    mystl::sort_distinct(order.begin(), order.end(), readBefore);
    for (size_t k = 0; k < order.size(); ++k)
        _items[k] = order[k].entry;
}

// Entries below a directory refused for its name are left out with it; the
// directory alone is reported.
bool Extractor::isPassedOver(const Item& item) const {
    const Entry& d = _tree[item.parent];
    return d.leftOut && d.refusal != Refusal::NO_PATH;
}

// A directory without a path ends the run when an entry in it comes.
void Extractor::failWithoutPath(const Item& item) const { throw Failure(_tree.target(_tree[item.parent])); }

// The directories left out for their names are named once, before the files.
int Extractor::reportShadowedDirectories() {
    int reported = 0;
    for (uint32_t i = 1; i < _tree.size(); ++i)
        if (_tree[i].isDirectory() && _tree[i].refusal == Refusal::NAME_GIVEN_TWICE) {
            reportFile("Not extracted, another record of its directory gives the same name: ", _tree[i], nullptr);
            ++reported;
        }
    return reported;
}

// Entries of one identity (names of one file) and files whose section
// lists are equal hold one data (hard links): each such set gets one holder.
// Sorting by identity, and by first section, length, count and a hash of
// the list, brings the candidates together; lists are compared, so a hash
// that collides never links different data.
void Extractor::findIdenticalData() {
    mystl::vector<uint32_t> up;
    up.reserve(_items.size());
    for (uint32_t i = 0; i < _items.size(); ++i)
        up.push_back(i);
    mystl::vector<DataKey> keys;
    for (uint32_t i = 0; i < _items.size(); ++i)
        if (_tree.identity(itemAt(i)) != 0)
            keys.push_back(DataKey{_tree.identity(itemAt(i)), 0, 0, 0, i});
    mystl::sort_distinct(keys.begin(), keys.end(), byDataKey);
    for (size_t k = 1; k < keys.size(); ++k)
        if (sameDataKey(keys[k - 1], keys[k]))
            joinSets(up, keys[k - 1].item, keys[k].item);
    keys.clear();
    keys.reserve(_items.size());
    for (uint32_t i = 0; i < _items.size(); ++i)
        if (hasRecordedData(itemAt(i)))
            keys.push_back(dataKeyOf(_tree, itemAt(i), i));
    mystl::sort_distinct(keys.begin(), keys.end(), byDataKey);
    for (size_t k = 1; k < keys.size(); ++k)
        if (sameDataKey(keys[k - 1], keys[k]) && sameData(itemAt(keys[k - 1].item), itemAt(keys[k].item)))
            joinSets(up, keys[k - 1].item, keys[k].item);
    numberSets(up);
}

bool Extractor::hasRecordedData(const Item& item) const {
    for (uint32_t k = 0; k < item.sectionCount; ++k)
        if (!_tree.section(item, k).isZeros() && _tree.section(item, k).length > 0)
            return true;
    return false;
}

bool Extractor::sameData(const Item& a, const Item& b) const {
    return sameEncoding(markOf(a), markOf(b)) && sameSections(_tree, a, b);
}

namespace {
uint32_t rootOf(mystl::vector<uint32_t>& up, uint32_t i) {
    while (up[i] != i) {
        up[i] = up[up[i]];
        i = up[i];
    }
    return i;
}
}  // namespace

void Extractor::joinSets(mystl::vector<uint32_t>& up, uint32_t a, uint32_t b) {
    uint32_t x = rootOf(up, a), y = rootOf(up, b);
    if (x != y)
        up[x > y ? x : y] = x < y ? x : y;
}

// Every group of two or more items is a set of its own.
void Extractor::numberSets(mystl::vector<uint32_t>& up) {
    mystl::vector<uint32_t> members;
    members.assign(_items.size(), uint32_t(0));
    for (uint32_t i = 0; i < _items.size(); ++i)
        ++members[rootOf(up, i)];
    // A root is a member of its set: the first member met numbers the set there.
    _setOf.assign(_items.size(), NO_SET);
    for (uint32_t i = 0; i < _items.size(); ++i) {
        uint32_t root = rootOf(up, i);
        if (members[root] < 2)
            continue;
        if (_setOf[root] == NO_SET) {
            _setOf[root] = uint32_t(_holders.size());
            _holders.push_back(Holder{false, false, 0, NO_PENDING, 0, 0});
        }
        _setOf[i] = _setOf[root];
    }
}

// Every section with data may be claimed, for the file it is of.
void Extractor::indexExtents() {
    mystl::vector<uint32_t> owners;
    owners.assign(_tree.sectionTotal(), DataClaims::NONE);
    for (uint32_t i = 0; i < _items.size(); ++i)
        for (uint32_t k = 0; k < itemAt(i).sectionCount; ++k)
            owners[itemAt(i).firstSection + k] = i;
    _claims.reserve(_tree.sectionTotal());
    // A run of zeros claims nothing: it is no data of the image.
    for (uint32_t k = 0; k < _tree.sectionTotal(); ++k) {
        const DataSection& s = _tree.sectionAt(k);
        _claims.add(s.isZeros() ? DataClaims::Extent{0, 0, DataClaims::NONE}
                                : DataClaims::Extent{s.start, s.end(), owners[k]});
    }
    _claims.index();
}

// Decides, before anything is written, which files keep their data: each in
// order of preference claims it unless that overlaps what is claimed. Files
// with identical data share one claim; files that will not be extracted for
// their names claim nothing.
void Extractor::decideOverlaps() {
    mystl::vector<DataClaims::Request> order;
    order.reserve(_items.size());
    for (uint32_t i = 0; i < _items.size(); ++i) {
        uint64_t length = dataLength(itemAt(i));
        if (length > 0)
            order.push_back(DataClaims::Request{firstRecordedByteOf(_tree, itemAt(i)), length, i});
    }
    DataClaims::sortByPreference(order);
    _overlaps.assign(_items.size(), DataClaims::NONE);
    mystl::vector<uint32_t> setDecided;
    setDecided.assign(_holders.size(), NO_SET);
    for (const DataClaims::Request& request : order) {
        uint32_t i = request.owner;
        if (!isExtractable(itemAt(i)))
            continue;
        uint32_t set = _setOf[i];
        if (set != NO_SET && setDecided[set] != NO_SET) {
            _overlaps[i] = _overlaps[setDecided[set]];
            continue;
        }
        _overlaps[i] = _claims.claim(itemAt(i).firstSection, itemAt(i).sectionCount);
        if (set != NO_SET)
            setDecided[set] = i;
    }
}

// Whether the file's name and path let it be extracted; a path the table
// cannot give is left for the extraction to report when it comes to it.
bool Extractor::isExtractable(const Item& item) {
    if (_tree[item.parent].leftOut || !isSelected(item) || item.pathLength > LONGEST_PATH)
        return false;
    return isUsableName(item) && item.refusal == Refusal::NONE && directoryPath(item.parent).isSafe();
}

bool Extractor::reportOverlap(uint32_t i) {
    uint32_t owner = _overlaps[i];
    if (owner == NO_SET)
        return false;
    if (owner == i) {
        reportFile("Not extracted, its data overlaps itself: ", itemAt(i), nullptr);
        return true;
    }
    message() << "Not extracted, its data overlaps that of ";
    dumpPathOf(_err, itemAt(owner));
    _err << ": ";
    dumpPathOf(_err, itemAt(i));
    _err << "\n";
    return true;
}

// Files in block order mostly come directory by directory, so the path of
// the last directory asked for is kept rather than climbed again.
const FSPath& Extractor::directoryPath(uint32_t directory) {
    if (!_lastPathKnown || directory != _lastPathDirectory) {
        _lastPathKnown = false;
        _lastPath = pathOf(directory);
        _lastPathDirectory = directory;
        _lastPathKnown = true;
    }
    return _lastPath;
}

// A name that holds a zero byte, or is too long for a path level, stands as
// an empty level, which the extraction refuses like any name that would
// leave its directory. A directory without a path ends the run.
FSPath Extractor::pathOf(uint32_t directory) const {
    if (_tree[directory].refusal == Refusal::NO_PATH)
        throw Failure(_tree.target(_tree[directory]));
    FSPath path;
    for (uint32_t at = directory; at != 0 && at != Entry::NONE; at = _tree[at].parent) {
        const Entry& e = _tree[at];
        bool usable = e.nameLength <= string2::MAX_LENGTH && mystl::strlen(e.name) == e.nameLength;
        path.push_back(usable ? string2(e.name, e.nameLength) : string2());
    }
    mystl::reverse(path.begin(), path.end());
    return path;
}

bool Extractor::fitsTheHost(const Item& item) {
    if (_tree[item.parent].refusal == Refusal::NO_PATH)
        failWithoutPath(item);
    if (item.pathLength <= LONGEST_PATH)
        return true;
    message() << "Not extracted, its path is longer than the host allows (" << uint64_t(LONGEST_PATH) << " bytes): ";
    writeEscaped(_err, item.name, item.nameLength);
    _err << " in the directory at block " << _tree[item.parent].origin << "\n";
    return false;
}

// Whether every name on the entry's path fits a level of a path here.
bool Extractor::namesFit(uint32_t i) const {
    for (uint32_t at = i; at != 0 && at != Entry::NONE; at = _tree[at].parent)
        if (_tree[at].nameLength > string2::MAX_LENGTH)
            return false;
    return true;
}

void Extractor::dumpPathOf(ostream2& os, const Item& item) {
    directoryPath(item.parent).dump(os);
    os << "/";
    writeEscaped(os, item.name, item.nameLength);
}

// The jobs out hold descriptors that one thread would have closed: when
// descriptors are what is missing, the jobs are taken back, and the caller
// tries once more.
bool Extractor::settledForDescriptors(int error) {
    if (!isOutOfDescriptors(error) || _jobs.outstanding() == 0)
        return false;
    settle();
    return true;
}

// A message waits for the results of every job handed out before it, so
// that messages come in the order one thread gives them.
ostream2& Extractor::message() {
    settle();
    return _err;
}

void Extractor::reportFile(const char* what, const Item& item, const char* why) {
    message();
    describeFile(what, item, why);
}

void Extractor::describeFile(const char* what, const Item& item, const char* why) {
    _err << what;
    dumpPathOf(_err, item);
    if (why)
        _err << ": " << why;
    _err << "\n";
}

// A name from the image that would leave its directory is never used: the
// file is reported and left out, and extraction goes on.
bool Extractor::isWanted(uint32_t i) {
    const Item& item = itemAt(i);
    if (!fitsTheHost(item))
        return false;
    if (!namesFit(_tree.numberOf(item))) {
        reportFile("Not extracted, a name on its path is longer than this extraction takes (254 bytes): ", item,
                   nullptr);
        return false;
    }
    if (!isUsableName(item) || !directoryPath(item.parent).isSafe()) {
        reportFile("Not extracted, its name would leave the extraction directory: ", item, nullptr);
        return false;
    }
    if (item.refusal == Refusal::NAME_GIVEN_TWICE) {
        reportFile("Not extracted, another record of its directory gives the same name: ", item, nullptr);
        return false;
    }
    return !reportOverlap(i) && isCreatable(item) && isDecodable(item);
}

// Files that no pattern chooses, and files in a directory left out for its
// name (which is reported), are passed over without a word.
bool Extractor::extractItem(istream2& s, FileSystem& fs, uint32_t i) {
    const Item& item = itemAt(i);
    if (isPassedOver(item) || !isSelected(item))
        return true;
    if (!isWanted(i))
        return false;
    uint32_t set = _setOf[i];
    bool linked = set != NO_SET && (_holders[set].held || _holders[set].failed);
    bool batched = isBatchable(i);
    if (!batched || !_batch.admits(item.parent, directoryPath(item.parent)) || !batchHasRoom(dataLength(item)))
        settleBatch();
    // A batched file's path line comes when the batch is settled.
    if (!batched)
        printPathLine(item);
    size_t made = 0;
    int dirFd = enterDirectoryOf(i, batched, made);
    if (_choices.preserve)
        learnOwnerOfNewFiles(dirFd, item.parent);
    Offered offered = batched ? addToBatch(s, i, dirFd, made) : Offered::IN_ORDER;
    if (offered != Offered::IN_ORDER)
        return offered == Offered::BATCHED;
    if (batched) {
        // Out of descriptors for another group: this file is made in order.
        settleBatch();
        printPathLine(item);
        dirFd = fs.chmkdir(directoryPath(item.parent));
    }
    switch (item.kind) {
    case EntryKind::SYMLINK: return makeLink(item, dirFd);
    case EntryKind::FIFO:
    case EntryKind::DEVICE: return makeNode(item, dirFd);
    default: break;
    }
    if (linked)
        return shareData(s, fs, i, dirFd);
    return writeFile(s, i, dirFd);
}

// Enters the file's directory, making what is missing of it; `made` is how
// many directories that made. A directory that cannot be made ends the run,
// after the batch and this file's path line.
int Extractor::enterDirectoryOf(uint32_t i, bool batched, size_t& made) {
    uint32_t directory = itemAt(i).parent;
    size_t before = _fs->made();
    try {
        return enterDirectory(directory, made);
    } catch (...) {
        if (_jobs.outstanding() == 0) {
            if (batched)
                printPathLine(itemAt(i));
            throw;
        }
    }
    // The files the threads are making or writing may hold what the
    // directory needed (space, inodes, descriptors); one thread would have
    // finished them first. So what this attempt made is taken away, the
    // files settled, and the directory tried again.
    FSPath reached;
    const FSPath& path = directoryPath(directory);
    for (size_t k = 0; k < _fs->depth() && k < path.size(); ++k)
        reached.push_back(path[k]);
    size_t count = _fs->made() - before;
    _fs->chmkdir(FSPath());
    removeMadeDirectories(reached, count);
    // Settling prints path lines, which may change what directoryPath holds.
    settle();
    try {
        return enterDirectory(directory, made);
    } catch (...) {
        if (batched)
            printPathLine(itemAt(i));
        throw;
    }
}

int Extractor::enterDirectory(uint32_t directory, size_t& made) {
    size_t before = _fs->made();
    int dirFd = _fs->chmkdir(directoryPath(directory));
    made = _fs->made() - before;
    markEntered(directory);
    return dirFd;
}

// With --preserve every directory is made at the end; those the files
// were written in stand already. Which directory each one is, is noted, so
// that its attributes go to it alone, not to whatever another process puts
// at its path before the end.
void Extractor::markEntered(uint32_t directory) {
    if (!_choices.preserve ||
        (_lastEnteredKnown && directory == _lastEntered && _fs->made() == _madeAtLastEntered))
        return;
    _entered.push_back(Entered{directory, uint32_t(_entered.size()), _fs->currentIdentity()});
    _lastEntered = directory;
    _lastEnteredKnown = true;
    _madeAtLastEntered = _fs->made();
}

// The last time a directory was entered tells which one it is. REQUIRES:
// the entries are sorted (sortEntered).
Extractor::DirectoryId Extractor::enteredAs(uint32_t directory) const {
    size_t after = mystl::partitionPoint(_entered.size(), [&](size_t k) { return _entered[k].entry <= directory; });
    return after > 0 && _entered[after - 1].entry == directory ? _entered[after - 1].id : DirectoryId{0, 0};
}

void Extractor::sortEntered() {
    mystl::heap_sort(_entered.begin(), _entered.end(), [](const Entered& a, const Entered& b) {
        return a.entry != b.entry ? a.entry < b.entry : a.order < b.order;
    });
}

void Extractor::printPathLine(const Item& item) {
    dumpPathOf(_out, item);
    _out << endl;
}

// Special files are made only when asked for, devices only by root; a
// socket is never made, and a link target with a zero byte cannot be one.
bool Extractor::isCreatable(const Item& item) {
    switch (item.kind) {
    case EntryKind::FILE:
        if (!_choices.toStdout || !hasZeros(item))
            return true;
        reportFile("Not written, its data has unrecorded extents, which --to-stdout does not fill: ", item, nullptr);
        return false;
    case EntryKind::SYMLINK:
        if (mystl::strlen(_tree.target(item)) == _tree.targetLength(item))
            return true;
        reportFile("Not extracted, its link target holds a zero byte: ", item, nullptr);
        return false;
    case EntryKind::FIFO:
        if (_choices.preserve)
            return true;
        reportFile("Not created, it is a FIFO (--preserve creates it): ", item, nullptr);
        return false;
    case EntryKind::DEVICE:
        if (!_choices.preserve || !_asRoot) {
            reportFile("Not created, it is a device file (--preserve creates it when run as root): ", item, nullptr);
            return false;
        }
        if (_tree.attributes(item).has(EntryAttributes::DEVICE))
            return true;
        reportFile("Not created, it is a device file whose number the image does not record: ", item, nullptr);
        return false;
    case EntryKind::SOCKET: reportFile("Not created, it is a socket: ", item, nullptr); return false;
    default: return true;
    }
}

// The name is replaced, as for a file; the link is never followed. With
// --preserve it is made and finished where no other process reaches it.
bool Extractor::makeLink(const Item& item, int dirFd) {
    const char* name = nameOf(item);
    const char* target = _tree.target(item);
    if (_choices.preserve)
        return makeStaged(item, dirFd, StagingArea::Entry{target, 0, 0}, attributesOf(item));
    if ((unlinkat(dirFd, name, 0) != 0 && errno != ENOENT) || symlinkat(target, dirFd, name) != 0) {
        reportFile("Cannot create ", item, strerror(errno));
        return false;
    }
    return true;
}

bool Extractor::makeNode(const Item& item, int dirFd) {
    HostAttributes a = attributesOf(item);
    uint32_t kind = _tree.attributes(item).mode & S_IFMT;
    StagingArea::Entry node{nullptr, mode_t(kind | (a.mode & 0777)), dev_t(_tree.device(item))};
    return makeStaged(item, dirFd, node, a);
}

bool Extractor::makeStaged(const Item& item, int dirFd, const StagingArea::Entry& entry, const HostAttributes& a) {
    StagingArea::Step step = _staging->make(dirFd, nameOf(item), entry, a, _asRoot);
    if (step == StagingArea::Step::CREATE && settledForDescriptors(errno))
        step = _staging->make(dirFd, nameOf(item), entry, a, _asRoot);
    switch (step) {
    case StagingArea::Step::DONE: return true;
    case StagingArea::Step::CREATE: reportFile("Cannot create ", item, strerror(errno)); return false;
    default: reportFile("Cannot restore the attributes of ", item, strerror(errno)); return false;
    }
}

// Who owns a file made in the directory: this process's user, and its group
// unless the directory hands down its own. Owners the file has already need
// not be set again; the directory is looked at once each time it changes.
void Extractor::learnOwnerOfNewFiles(int dirFd, uint32_t directory) {
    if (!_asRoot || (_ownersKnown && directory == _ownersDirectory))
        return;
    struct stat st;
    _ownersDirectory = directory;
    _ownersKnown = true;
    _newUid = geteuid();
    _newGid = fstat(dirFd, &st) == 0 && (st.st_mode & S_ISGID) ? st.st_gid : getegid();
}

// Makes the name a hard link of the set's holder, unless the name already
// is that file (a second record of the same name and data). The holder may
// be gone (a later record of its name replaced it), or the host may refuse
// the link (too many links, no hard links on the file system).
Extractor::Link Extractor::linkToHolder(FileSystem& fs, uint32_t i, int dirFd, int& error) {
    const Holder& holder = _holders[_setOf[i]];
    const char* name = itemAt(i).name;
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, holder.device, holder.inode))
        return Link::MADE;
    int sourceDir = -1;
    Link reached = reachHolder(fs, holder, sourceDir, error);
    if (reached != Link::MADE)
        return reached;
    const char* source = itemAt(holder.item).name;
    bool made = (unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) && linkat(sourceDir, source, dirFd, name, 0) == 0;
    error = made ? 0 : errno;
    close(sourceDir);
    return made ? Link::MADE : Link::REFUSED;
}

// Opens the holder's directory and finds the holder still at its name.
// The descriptors the threads hold are given back first when they are what
// is missing, as one thread would hold none of them.
Extractor::Link Extractor::reachHolder(FileSystem& fs, const Holder& holder, int& sourceDir, int& error) {
    const Item& source = itemAt(holder.item);
    FSPath path = pathOf(source.parent);
    sourceDir = fs.openBelow(path);
    if (sourceDir < 0 && settledForDescriptors(errno))
        sourceDir = fs.openBelow(path);
    struct stat st;
    if (sourceDir >= 0 && fstatat(sourceDir, source.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (sameFile(st, holder.device, holder.inode))
            return Link::MADE;
        close(sourceDir);
        return Link::HOLDER_GONE;
    }
    error = errno;
    if (sourceDir >= 0)
        close(sourceDir);
    return isAbsence(error) ? Link::HOLDER_GONE : Link::REFUSED;
}

void Extractor::reportUnlinked(uint32_t i, const char* why) {
    message() << "Cannot link ";
    dumpPathOf(_err, itemAt(i));
    _err << " to ";
    dumpPathOf(_err, itemAt(_holders[_setOf[i]].item));
    _err << ", which holds its data: " << why << "\n";
}

// A holder the threads are writing is waited for, so that a name is linked
// to it only once it is whole, and a holder that could not be written is
// known as such, as one thread knows it.
void Extractor::awaitHolder(uint32_t set) {
    uint32_t pending = _holders[set].pending;
    if (pending != NO_PENDING && _jobs.isOutstanding(pending))
        takeBack(_jobs.handedOutAfter(pending));
}

// Data is written once: a name the host will not link to the file that holds
// its data is reported, not given the data again; nor is a name whose
// holder could not be written, whose data would fail again or lie behind a
// pipe.
bool Extractor::shareData(istream2& s, FileSystem& fs, uint32_t i, int dirFd) {
    int error = 0;
    uint32_t set = _setOf[i];
    awaitHolder(set);
    if (_holders[set].failed) {
        reportUnlinked(i, "it could not be written");
        return false;
    }
    settleBeforeReplacing(dirFd, itemAt(i).name);
    switch (linkToHolder(fs, i, dirFd, error)) {
    case Link::MADE: return true;
    case Link::REFUSED: reportUnlinked(i, strerror(error)); return false;
    default: break;
    }
    // A pipe has passed the data: the name is reported, and the run goes on.
    const Item& item = itemAt(i);
    for (uint32_t k = 0; k < item.sectionCount; ++k) {
        const DataSection& section = _tree.section(item, k);
        if (section.length > 0 && !section.isZeros() && !s.reachable(section.start, section.length)) {
            reportUnlinked(i, "it was removed or replaced");
            return false;
        }
    }
    _holders[set].held = false;
    return writeFile(s, i, dirFd);
}

// The set's other names are not given its data again.
void Extractor::holderFailed(uint32_t i) {
    uint32_t set = _setOf[i];
    if (set != NO_SET && (!_holders[set].held || _holders[set].item == i)) {
        _holders[set].held = false;
        _holders[set].failed = true;
        _holders[set].item = i;
    }
}

// With --preserve a file is made with its mode where the umask allows,
// which spares changing it afterwards, and the owner it gets anyway is not
// set again.
void Extractor::newFileMode(const Item& item, HostAttributes& attributes, mode_t& mode, mode_t& created) const {
    attributes = HostAttributes{};
    mode = 0666;
    created = mode_t(-1);
    if (!_choices.preserve)
        return;
    attributes = attributesOf(item);
    mode = creationMode(attributes);
    created = mode & ~_umask;
    if (attributes.hasOwner && attributes.uid == _newUid && attributes.gid == _newGid)
        attributes.hasOwner = false;
}

// Creates the file, in order, as one thread would: after the files the
// threads write have let go of what stands at its name, and once more after
// they gave back their descriptors where those ran out; `attributes` and
// `created` are then what its finish needs (see newFileMode). One that
// cannot be created is named, and -1 returned.
int Extractor::createInOrder(uint32_t i, int dirFd, HostAttributes& attributes, mode_t& created) {
    const Item& item = itemAt(i);
    mode_t mode;
    newFileMode(item, attributes, mode, created);
    settleBeforeReplacing(dirFd, item.name);
    int fd = createReplacing(dirFd, item.name, mode);
    if (fd < 0 && settledForDescriptors(errno))
        fd = createReplacing(dirFd, item.name, mode);
    if (fd < 0) {
        int err = errno;
        holderFailed(i);
        reportFile("Cannot create ", item, strerror(err));
    }
    return fd;
}

bool Extractor::writeFile(istream2& s, uint32_t i, int dirFd) {
    const Item& item = itemAt(i);
    uint32_t set = _setOf[i];
    HostAttributes attributes;
    mode_t created;
    int fd = createInOrder(i, dirFd, attributes, created);
    if (fd < 0)
        return false;
    // The holes of the data are left as they are, at the file's length.
    if (hasZeros(item) && ftruncate(fd, off_t(dataLength(item))) != 0) {
        int err = errno;
        close(fd);
        holderFailed(i);
        reportFile("Cannot write ", item, strerror(err));
        return false;
    }
    bool large = _jobs.running() && isHandedOver(item);
    bool spliced = large && splicesHere(s);
    if (_jobs.running() && _seekable && passesTheInputEnd(item)) {
        settle();
    } else if (large && !spliced && reserveSpace(fd, sizeOnHost(item))) {
        bool holds = set != NO_SET && !_holders[set].held;
        if (holds)
            hold(i, fd);
        if (holds && _holders[set].held)
            _holders[set].pending = _jobs.nextTicket();
        if (_seekable)
            handOver(i, fd, attributes, created);
        else
            handOverFromPipe(s, i, fd, attributes, created);
        return true;
    }
    // A large file spliced here takes its space first, as the threads'
    // files do, whether or not it can (measured on 200 files of 10 MiB from
    // a pipe, on ext4: 0.95-1.22 s, median 1.02, against 1.11-1.26, median
    // 1.15, without).
    if (spliced)
        fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(sizeOnHost(item)));
    ofstream2 of;
    of.attach(fd);
    bool written = true;
    if (markOf(item) != nullptr) {
        FileSink sink(of.fd());
        ZisofsProblem problem = decodeData(s, sink, item);
        if (problem != ZisofsProblem::NONE && problem != ZisofsProblem::OUTPUT_FAILED) {
            // What was decoded before the fault is not left as if it were the file.
            of.close();
            unlinkat(dirFd, item.name, 0);
            holderFailed(i);
            reportFile("Not extracted, its data cannot be decoded: ", item, describe(problem));
            return false;
        }
        written = problem == ZisofsProblem::NONE && sink.finish();
        if (sink.error() != 0)
            of.recordError(sink.error());
    }
    for (uint32_t k = 0; k < item.sectionCount && written && markOf(item) == nullptr; ++k)
        written = copySection(s, of, _tree.section(item, k), item);
    if (written && set != NO_SET && !_holders[set].held)
        hold(i, of.fd());
    bool finished = !written || !_choices.preserve ||
                    applyAttributes(of.fd(), attributes, _asRoot, created);
    int finishError = errno;
    if (!of.close() || !written) {
        holderFailed(i);
        reportFile("Cannot write ", item, strerror(of.error()));
        return false;
    }
    if (!finished) {
        reportFile("Cannot restore the attributes of ", item, strerror(finishError));
        return false;
    }
    return true;
}

// Making a file costs the host most of the time a small file takes, and
// hosts make files in parallel well, so the threads make the small plain
// files, those of one directory at a time. Files with data in common, in
// several sections, or past the end of the input are made in order.
bool Extractor::isBatchable(uint32_t i) const {
    const Item& item = itemAt(i);
    const DataMark* mark = markOf(item);
    if (!_jobs.running() || item.kind != EntryKind::FILE || _setOf[i] != NO_SET || hasZeros(item) ||
        item.sectionCount != 1 || sizeOnHost(item) >= HANDED_OVER)
        return false;
    // From a pipe this thread reads the data into buffers it borrows, and
    // leaves the decoding to itself.
    if (!_seekable)
        return mark == nullptr && mostBatchBuffers() > 0;
    return !passesTheInputEnd(item) && (mark == nullptr || _jobs.workers().decodes(*mark));
}

// Whether the batch has room for the data of a file of n bytes.
bool Extractor::batchHasRoom(uint64_t n) const {
    if (_seekable || n == 0)
        return true;
    if (!_batchBuffers.empty() && CopyWorkers::BUFFER_SIZE - _batchBufferUsed >= n)
        return true;
    return _batchBuffers.size() < mostBatchBuffers();
}

size_t Extractor::mostBatchBuffers() const { return _jobs.workers().lendable() / 2; }

Extractor::Offered Extractor::addToBatch(istream2& s, uint32_t i, int dirFd, size_t madeDirectories) {
    const Item& item = itemAt(i);
    const DataSection& section = _tree.section(item, 0);
    CopyWorkers::NewFile file;
    file.name = item.name;
    file.imageOffset = section.start;
    file.length = section.length;
    file.data = nullptr;
    file.directory = false;
    file.restore = _choices.preserve;
    file.asRoot = _asRoot;
    file.mark = markOf(item);
    newFileMode(item, file.attributes, file.mode, file.created);
    // Nothing is read from a pipe for a file that is then made in order.
    bool starts = _batch.startsGroup(item.parent);
    int groupFd = starts ? fcntl(dirFd, F_DUPFD_CLOEXEC, 0) : -1;
    if (starts && groupFd < 0)
        return Offered::IN_ORDER;
    try {
        Offered read = _seekable ? Offered::BATCHED : readIntoBatch(s, i, file);
        if (read != Offered::BATCHED) {
            if (groupFd >= 0)
                close(groupFd);
            return read;
        }
    } catch (...) {
        if (groupFd >= 0)
            close(groupFd);
        throw;
    }
    if (starts)
        _jobs.addGroup(groupFd);
    _batch.add(item.parent, directoryPath(item.parent), i);
    if (starts)
        _batch.setMadeDirectories(madeDirectories);
    _jobs.make(file);
    return Offered::BATCHED;
}

// From a pipe the data of a batched file is read here, in order, into the
// buffers the batch borrowed. What goes wrong on the way is as one thread
// would meet it (see makeCutShort).
Extractor::Offered Extractor::readIntoBatch(istream2& s, uint32_t i, CopyWorkers::NewFile& file) {
    if (file.length == 0)
        return Offered::BATCHED;
    file.data = batchRoom(size_t(file.length));
    if (file.data == nullptr)
        return Offered::IN_ORDER;
    const Item& item = itemAt(i);
    try {
        s.moveTo(file.imageOffset);
        s.read(file.data, size_t(file.length));
    } catch (const Failure&) {
        // One thread would not have read the data of a file it could not make.
        if (makeCutShort(i, file.data, 0))
            throw;
        return Offered::FAILED;
    } catch (...) {
        makeCutShort(i, file.data, 0);
        throw;
    }
    size_t got = s.gcount();
    if (got == file.length)
        return Offered::BATCHED;
    if (!makeCutShort(i, file.data, got))
        return Offered::FAILED;
    ostringstream2 text;
    text << "The image ends inside the data of ";
    dumpPathOf(text, item);
    throw Failure(text.str());
}

// A file whose data could not be read whole stands as one thread leaves it,
// made after everything before it with what was read of its data, and the
// run ends there (true). One that cannot be created or written is named
// instead (false), and the run goes on, as one thread's goes on: it creates a
// file before it reads its data, and reads no more of a file it cannot write.
bool Extractor::makeCutShort(uint32_t i, const char* data, size_t got) {
    const Item& item = itemAt(i);
    settleBatch();
    printPathLine(item);
    int dirFd = _fs->chmkdir(directoryPath(item.parent));
    HostAttributes attributes;
    mode_t created;
    int fd = createInOrder(i, dirFd, attributes, created);
    if (fd < 0)
        return false;
    ofstream2 of;
    of.attach(fd);
    of.write(data, got);
    if (!of.close()) {
        reportFile("Cannot write ", item, strerror(of.error()));
        return false;
    }
    return true;
}

// Room for n bytes in the buffers the batch borrowed, or null when it
// holds as many as it may: half of them, the others left to the large files.
// (Measured on 100,000 small files from a pipe: 1.5 s with 2 MiB, 1.1 s with
// 3, which takes the run past its memory bound; 4.3 s on one thread.)
char* Extractor::batchRoom(size_t n) {
    if (_batchBuffers.empty() || CopyWorkers::BUFFER_SIZE - _batchBufferUsed < n) {
        if (n > CopyWorkers::BUFFER_SIZE || _batchBuffers.size() >= mostBatchBuffers())
            return nullptr;
        _batchBuffers.push_back(_jobs.workers().borrowBuffer());
        _batchBufferUsed = 0;
    }
    char* room = _batchBuffers[_batchBuffers.size() - 1] + _batchBufferUsed;
    _batchBufferUsed += n;
    return room;
}

void Extractor::giveBackBatchBuffers() {
    for (char* buffer : _batchBuffers)
        _jobs.workers().giveBack(buffer);
    _batchBuffers.clear();
    _batchBufferUsed = 0;
}

// Once every file of the batch is made, and every job handed out before
// it taken back, their path lines are printed and the failures named, in
// order, as one thread would. Should one have failed, everything made after
// it is taken away again and made once more on this thread in order: a disk
// that filled up, or whatever else made it fail, then fails the same files
// as in a run on one thread.
void Extractor::batchTakenBack() {
    const CopyWorkers& workers = _jobs.workers();
    size_t n = _batch.size();
    size_t first = 0;
    while (first < n && workers.outcome(first).failed == CopyWorkers::Step::DONE)
        ++first;
    for (size_t k = 0; k < first; ++k)
        printPathLine(itemAt(_batch.item(k)));
    try {
        if (first < n) {
            takeBackBatch(first);
            makeBatchAgain(first);
        }
    } catch (...) {
        _jobs.endBatch();
        _batch.clear();
        giveBackBatchBuffers();
        throw;
    }
    _jobs.endBatch();
    _batch.clear();
    giveBackBatchBuffers();
}

void Extractor::settleBeforeReplacing(int dirFd, const char* name) {
    struct stat st;
    if (_jobs.outstanding() > 0 && fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        settle();
}

// The files made after the first that failed are removed, the last first,
// and so are the directories made for the groups after its own.
void Extractor::takeBackBatch(size_t first) {
    for (size_t k = _batch.size(); k-- > first + 1;)
        _jobs.workers().takeBack(k);
    _jobs.workers().closeGroups();
    _fs->chmkdir(FSPath());
    for (size_t g = _batch.groupCount(); g-- > 0 && _batch.group(g).first > first;)
        removeMadeDirectories(pathOf(_batch.group(g).directory), _batch.group(g).madeDirectories);
}

// Removes the last `count` levels of `path`, the deepest first, which this
// run made and left empty; the navigator holds none of them.
void Extractor::removeMadeDirectories(FSPath path, size_t count) {
    for (size_t k = 0; k < count && !path.empty(); ++k) {
        string2 name = path[path.size() - 1];
        path.pop_back();
        int parent = _fs->openBelow(path);
        if (parent < 0)
            return;
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        close(parent);
    }
}

// From the first file that failed on, each file of the batch is made here,
// after its path line, in its directory made again as needed.
void Extractor::makeBatchAgain(size_t first) {
    size_t g = 0;
    while (_batch.endOf(g) <= first)
        ++g;
    int dirFd = -1;
    for (size_t k = first; k < _batch.size(); ++k) {
        const Item& item = itemAt(_batch.item(k));
        printPathLine(item);
        bool entering = k == first;
        if (k == _batch.endOf(g)) {
            ++g;
            entering = true;
        }
        if (entering) {
            dirFd = _fs->chmkdir(directoryPath(_batch.group(g).directory));
            markEntered(_batch.group(g).directory);
        }
        CopyWorkers::Outcome outcome = _jobs.workers().makeHere(_jobs.workers().batched(k), dirFd);
        if (outcome.failed == CopyWorkers::Step::DONE)
            continue;
        if (outcome.problem != ZisofsProblem::NONE) {
            describeFile("Not extracted, its data cannot be decoded: ", item, describe(outcome.problem));
            ++_lateFailures;
            continue;
        }
        const char* what = outcome.failed == CopyWorkers::Step::CREATE  ? "Cannot create "
                           : outcome.failed == CopyWorkers::Step::WRITE ? "Cannot write "
                                                                         : "Cannot restore the attributes of ";
        describeFile(what, item, strerror(outcome.error));
        ++_lateFailures;
    }
}

namespace {
typedef Extractor::DirectoryFixup DirectoryFixup;

bool deeperFirst(const DirectoryFixup& a, const DirectoryFixup& b) {
    return a.depth != b.depth ? a.depth > b.depth : a.entry < b.entry;
}

bool lessHash(const uint64_t& a, const uint64_t& b) { return a < b; }

// Whether `hash` stands more than once in the sorted `hashes`.
bool isRepeated(const mystl::vector<uint64_t>& hashes, uint64_t hash) {
    size_t low = mystl::partitionPoint(hashes.size(), [&](size_t i) { return hashes[i] < hash; });
    return low + 1 < hashes.size() && hashes[low] == hash && hashes[low + 1] == hash;
}

// Whether a fixup in [from, to) has the host path `hash` stands for.
bool holdsPath(const mystl::vector<DirectoryFixup>& fixups, size_t from, size_t to, uint64_t hash) {
    for (size_t k = from; k < to; ++k)
        if (fixups[k].pathHash == hash)
            return true;
    return false;
}
}  // namespace

// Every directory of the tree is made, empty ones too, and given its mode,
// owner and times once everything inside it is written: the deepest first,
// so that a directory made read-only never stands in the way of one below.
int Extractor::finishDirectories(FileSystem& fs) {
    sortEntered();
    mystl::vector<DirectoryFixup> fixups;
    mystl::vector<bool> holds;
    holds.assign(_tree.size(), false);
    for (uint32_t i = 1; i < _tree.size(); ++i)
        holds[_tree[i].parent] = true;
    int failures = 0;
    for (uint32_t i = 0; i < _tree.size(); ++i) {
        const Entry& d = _tree[i];
        if (!d.isDirectory() || (d.leftOut && d.refusal != Refusal::NO_PATH))
            continue;
        // A directory without a path ends the run here as a file in it would;
        // one deeper than the host allows is left out as its files are (an
        // empty one is named here), so a very deep tree costs no more than
        // its size.
        if (d.refusal == Refusal::NO_PATH)
            throw Failure(_tree.target(d));
        if (d.pathLength > LONGEST_PATH) {
            if (!holds[i]) {
                message() << "Not created, its path is longer than the host allows (" << LONGEST_PATH
                     << " bytes): the directory at block " << d.origin << "\n";
                ++failures;
            }
            continue;
        }
        FSPath path = pathOf(i);
        bool safe = path.isSafe();
        char text[LONGEST_PATH + 1];
        size_t length = pathText(path, text, sizeof(text));
        if (!path.empty() && !_patterns.selects(text, length, true))
            continue;
        // The entries of a directory are reported for themselves; an empty
        // one is reported here, since nothing else names it.
        if (!safe && holds[i])
            continue;
        if (!safe) {
            message() << "Not created, its name would leave the extraction directory: ";
            path.dump(_err);
            _err << "\n";
            ++failures;
            continue;
        }
        if (path.empty())
            continue;
        // A directory the extraction entered stands already.
        DirectoryId id = enteredAs(i);
        if (id.inode == 0) {
            fs.chmkdir(path);
            id = fs.currentIdentity();
        }
        fixups.push_back(DirectoryFixup{path.size(), i, FileBatch::pathHashOf(path), id});
    }
    mystl::heap_sort(fixups.begin(), fixups.end(), deeperFirst);
    fs.chmkdir(FSPath());
    if (_jobs.running())
        return failures + restoreDirectoriesAtOnce(fs, fixups);
    for (const DirectoryFixup& fixup : fixups) {
        int err = restoreDirectory(fs, fixup);
        if (err != 0) {
            reportUnrestoredDirectory(fixup, err);
            ++failures;
        }
    }
    return failures;
}

void Extractor::reportUnrestoredDirectory(const DirectoryFixup& fixup, int error) {
    _err << "Cannot restore the attributes of ";
    pathOf(fixup.entry).dump(_err);
    _err << ": " << (error == REPLACED ? "another directory stands at its path" : strerror(error)) << "\n";
}

// Gives one directory its attributes on this thread, when its path still
// leads to the directory made; returns 0, REPLACED or the platform error.
int Extractor::restoreDirectory(FileSystem& fs, const DirectoryFixup& fixup) {
    int fd = fs.openBelow(pathOf(fixup.entry));
    if (fd < 0)
        return errno;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!sameFile(st, fixup.id.device, fixup.id.inode))
        err = REPLACED;
    else if (!applyAttributes(fd, attributesOf(_tree[fixup.entry]), _asRoot))
        err = errno;
    close(fd);
    return err;
}

// The directories of one depth are given their attributes side by side,
// by the threads, in groups of siblings; a depth is done before the one
// above it. What fails is named in the order one thread would name it.
// Two records may give one host path (ASCII case ignored, as some hosts
// ignore it): such directories are never in two groups at once, so that the
// attributes given last stand, as with one thread.
int Extractor::restoreDirectoriesAtOnce(FileSystem& fs, const mystl::vector<DirectoryFixup>& fixups) {
    const size_t MOST_IN_GROUP = 32;
    const size_t MOST_AT_ONCE = CopyWorkers::MOST_GROUPS * MOST_IN_GROUP;
    mystl::vector<string2> names;
    names.reserve(MOST_AT_ONCE);
    // For each directory of a round, why its parent could not be opened, or 0.
    mystl::vector<int> unopened;
    unopened.reserve(MOST_AT_ONCE);
    mystl::vector<uint64_t> hashes;
    hashes.reserve(fixups.size());
    for (const DirectoryFixup& fixup : fixups)
        hashes.push_back(fixup.pathHash);
    mystl::heap_sort(hashes.begin(), hashes.end(), lessHash);
    int failures = 0;
    for (size_t start = 0; start < fixups.size();) {
        size_t end = start, groupStart = start, inGroup = 0, groups = 0;
        FSPath parent;
        int parentError = 0;
        names.clear();
        unopened.clear();
        try {
            while (end < fixups.size() && end - start < MOST_AT_ONCE && fixups[end].depth == fixups[start].depth) {
                FSPath path = pathOf(fixups[end].entry);
                string2 name = path[path.size() - 1];
                path.pop_back();
                bool starts = end == start || inGroup == MOST_IN_GROUP || !samePath(path, parent);
                uint64_t hash = fixups[end].pathHash;
                if (isRepeated(hashes, hash) && holdsPath(fixups, start, starts ? end : groupStart, hash))
                    break;
                if (starts) {
                    if (groups == CopyWorkers::MOST_GROUPS)
                        break;
                    int fd = fs.openBelow(path);
                    parentError = fd < 0 ? errno : 0;
                    if (fd >= 0) {
                        _jobs.addGroup(fd);
                        ++groups;
                    }
                    parent = path;
                    groupStart = end;
                    inGroup = 0;
                }
                unopened.push_back(parentError);
                if (parentError == 0) {
                    names.push_back(name);
                    CopyWorkers::NewFile job{};
                    job.directory = true;
                    job.name = names[names.size() - 1].c_str();
                    job.asRoot = _asRoot;
                    job.attributes = attributesOf(_tree[fixups[end].entry]);
                    job.device = fixups[end].id.device;
                    job.inode = fixups[end].id.inode;
                    _jobs.make(job);
                }
                ++inGroup;
                ++end;
            }
            takeBackRound();
        } catch (...) {
            takeBackRound();
            _jobs.endBatch();
            throw;
        }
        _jobs.workers().closeGroups();
        failures += reportDirectoryFixups(fs, fixups, start, end, unopened);
        _jobs.endBatch();
        start = end;
    }
    return failures;
}

// A round is one batch, handed out unless no parent of it could be opened.
void Extractor::takeBackRound() {
    if (_jobs.outstanding() > 0)
        _jobs.takeOldest();
}

// Names the directories of a round whose attributes were not restored, in
// order. The groups and the way to them held descriptors that one thread
// would not have held: a directory that failed for want of one is tried
// again as one thread does.
int Extractor::reportDirectoryFixups(FileSystem& fs, const mystl::vector<DirectoryFixup>& fixups, size_t start,
                                     size_t end, const mystl::vector<int>& unopened) {
    int failures = 0;
    size_t queued = 0;
    for (size_t k = start; k < end; ++k) {
        int error = unopened[k - start];
        if (error == 0) {
            const CopyWorkers::Outcome& outcome = _jobs.workers().outcome(queued++);
            error = outcome.failed == CopyWorkers::Step::DONE       ? 0
                    : outcome.failed == CopyWorkers::Step::REPLACED ? REPLACED
                                                                    : outcome.error;
        }
        if (error == EMFILE || error == ENFILE) {
            fs.chmkdir(FSPath());
            error = restoreDirectory(fs, fixups[k]);
        }
        if (error == 0)
            continue;
        reportUnrestoredDirectory(fixups[k], error);
        ++failures;
    }
    return failures;
}

void Extractor::hold(uint32_t i, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    _holders[_setOf[i]] = Holder{true, false, i, NO_PENDING, uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

// An empty section needs no data, so the input does not move for it.
bool Extractor::copySection(istream2& s, ofstream2& of, const DataSection& section, const Item& item) {
    if (section.length == 0)
        return true;
    // A run of zeros is a hole, which the file's length, set when it was
    // made, completes.
    if (section.isZeros()) {
        if (lseek(of.fd(), off_t(section.length), SEEK_CUR) < 0)
            of.recordError(errno);
        return of.error() == 0;
    }
    s.moveTo(section.start);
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

// Data stored in a form that is not decoded here is never written as if it
// were the file's.
bool Extractor::isDecodable(const Item& item) {
    const DataMark* mark = markOf(item);
    if (mark == nullptr || mark->encoding != DataEncoding::UNKNOWN)
        return true;
    ostringstream2 why;
    why << "the Rock Ridge ";
    writeEscaped(why, mark->entry, sizeof(mark->entry));
    if (mark->entry[0] == 'S' && mark->entry[1] == 'F') {
        why << " entry marks it as a sparse file";
    } else {
        why << " entry names the algorithm \"";
        writeEscaped(why, mark->algorithm, sizeof(mark->algorithm));
        why << "\"";
    }
    reportFile("Not extracted, its data is stored in a form this tool does not decode: ", item, why.str().c_str());
    return false;
}

// The image ending inside the stored bytes ends the run, as for plain data.
ZisofsProblem Extractor::decodeData(istream2& s, DecodedSink& sink, const Item& item) {
    ExtentBytes bytes(s);
    for (uint32_t k = 0; k < item.sectionCount; ++k) {
        const DataSection& section = _tree.section(item, k);
        bytes.add(section.start, section.length);
    }
    ZisofsProblem problem = _decoder.decode(*markOf(item), bytes, sink);
    if (problem == ZisofsProblem::SHORT_DATA && bytes.ended()) {
        ostringstream2 text;
        text << "The image ends inside the data of ";
        dumpPathOf(text, item);
        throw Failure(text.str());
    }
    return problem;
}

// What the file takes on the host: a compressed file's decoded size.
uint64_t Extractor::sizeOnHost(const Item& item) const {
    const DataMark* mark = markOf(item);
    return mark != nullptr ? mark->size : dataLength(item);
}

// From a pipe that moves its data into files inside the kernel, a large
// file is written here, in order: the threads would copy each byte twice,
// out of the pipe into a buffer and from it into the file, and one thread
// writes a file's buffers one after the other anyway. (Measured on 200
// files of 10 MiB from a pipe: 1.35 s here against 1.9-2.1 s on 8 threads.)
bool Extractor::splicesHere(istream2& s) const { return !_seekable && s.movesIntoFiles(); }

// Large files go to the threads; a compressed one only from an image they
// read themselves, in one section, and with blocks their decoders take.
bool Extractor::isHandedOver(const Item& item) const {
    const DataMark* mark = markOf(item);
    if (mark == nullptr)
        return dataLength(item) >= HANDED_OVER;
    return _seekable && item.sectionCount == 1 && mark->size >= HANDED_OVER && _jobs.workers().decodes(*mark);
}

// A file the threads could not decode is taken away, as one thread does.
void Extractor::removeUndecoded(const Item& item) {
    int parent = _fs->openBelow(directoryPath(item.parent));
    if (parent < 0)
        return;
    unlinkat(parent, item.name, 0);
    close(parent);
}
