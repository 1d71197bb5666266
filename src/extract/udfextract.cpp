// The extraction of a UDF tree.
#include "extract/udfextract.h"

#include "support/escape.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The longest path below the extraction root that the host can open, and
// the longest name a level of an FSPath holds.
const size_t LONGEST_PATH = LONGEST_HOST_PATH;
const size_t LONGEST_NAME = string2::MAX_LENGTH;
const uint32_t NO_SET = UINT32_MAX;

struct Order {
    uint64_t key;
    uint32_t node;
};

bool byKey(const Order& a, const Order& b) { return a.key != b.key ? a.key < b.key : a.node < b.node; }

// Entries of one directory by name, the earlier in the walk first.
struct NameKey {
    uint32_t parent;
    uint32_t node;
    const char* name;
    uint16_t length;
};

int compareNames(const NameKey& a, const NameKey& b) {
    if (a.parent != b.parent)
        return a.parent < b.parent ? -1 : 1;
    size_t n = a.length < b.length ? a.length : b.length;
    int c = mystl::strncmp(a.name, b.name, n);
    if (c != 0)
        return c;
    return a.length == b.length ? 0 : a.length < b.length ? -1 : 1;
}

bool byName(const NameKey& a, const NameKey& b) {
    int c = compareNames(a, b);
    return c != 0 ? c < 0 : a.node < b.node;
}

// A file's data as a sort key: entries with the same file entry, or with
// the same extents, come together.
struct DataKey {
    uint64_t first;
    uint64_t hash;
    uint32_t count;
    uint32_t node;
};

bool byDataKey(const DataKey& a, const DataKey& b) {
    if (a.first != b.first)
        return a.first < b.first;
    if (a.hash != b.hash)
        return a.hash < b.hash;
    if (a.count != b.count)
        return a.count < b.count;
    return a.node < b.node;
}


// Union-find over nodes, for the sets of entries with one data.
uint32_t findRoot(mystl::vector<uint32_t>& up, uint32_t i) {
    uint32_t root = i;
    while (up[root] != root)
        root = up[root];
    while (up[i] != root) {
        uint32_t next = up[i];
        up[i] = root;
        i = next;
    }
    return root;
}

void join(mystl::vector<uint32_t>& up, uint32_t a, uint32_t b) {
    uint32_t ra = findRoot(up, a), rb = findRoot(up, b);
    if (ra != rb)
        up[ra > rb ? ra : rb] = ra < rb ? ra : rb;
}
}  // namespace

UdfExtractor::UdfExtractor(const UdfTree& tree, const ExtractOptions& choices, ostream2& out, ostream2& err,
                           const MarkedExtents* compressed)
    : _tree(tree), _choices(choices), _out(out), _err(err), _umask(processUmask()), _asRoot(geteuid() == 0),
      _patterns(_choices.includes, _choices.excludes), _compressed(compressed) {}

int UdfExtractor::run(istream2& s, const char* outputDir) {
    gather();
    findNameClashes();
    findSets();
    decideOverlaps();
    int failures = reportShadowedDirectories();
    if (_choices.toStdout) {
        failures += writeToStdout(s);
    } else {
        FileSystem fs(outputDir);
        StagingArea staging(fs.root());
        _staging = &staging;
        if (_choices.progress != nullptr)
            _choices.progress->totalFiles(_items.size());
        for (uint32_t i = 0; i < _items.size(); ++i) {
            if (!extractItem(s, fs, i))
                ++failures;
            if (_choices.progress != nullptr)
                _choices.progress->update(s.tellg(), i + 1);
        }
        failures += staging.removeAll(_err);
        if (_choices.preserve)
            failures += finishDirectories(fs);
        _staging = nullptr;
    }
    return failures + _patterns.reportUnmatched(_err);
}

// Every entry but the directories, by the first recorded byte of its data.
void UdfExtractor::gather() {
    mystl::vector<Order> order;
    for (uint32_t i = 1; i < _tree.size(); ++i) {
        const UdfNode& n = _tree[i];
        if (n.type == UdfFileType::DIRECTORY)
            continue;
        uint64_t key = 0;
        for (uint32_t k = 0; k < n.extentCount; ++k)
            if (_tree.extent(n, k).kind == UdfExtent::RECORDED) {
                key = _tree.extent(n, k).offset;
                break;
            }
        order.push_back(Order{key, i});
    }
    mystl::heap_sort(order.begin(), order.end(), byKey);
    _items.reserve(order.size());
    _firstByte.reserve(order.size());
    for (const Order& o : order) {
        _items.push_back(o.node);
        _firstByte.push_back(o.key);
    }
}

// Entries of one directory that give one name: the first in the walk is
// extracted and the others are shadowed, directories too, so that two
// directories are never merged into one. What lies below a shadowed
// directory is passed over with it.
void UdfExtractor::findNameClashes() {
    mystl::vector<NameKey> keys;
    keys.reserve(_tree.size());
    for (uint32_t i = 1; i < _tree.size(); ++i)
        keys.push_back(NameKey{_tree[i].parent, i, _tree[i].name, _tree[i].nameLength});
    mystl::heap_sort(keys.begin(), keys.end(), byName);
    _shadowed.assign(_tree.size(), false);
    for (size_t run = 0; run < keys.size();) {
        size_t end = run + 1;
        while (end < keys.size() && compareNames(keys[run], keys[end]) == 0)
            ++end;
        for (size_t k = run + 1; k < end; ++k)
            _shadowed[keys[k].node] = true;
        run = end;
    }
    // A directory comes before what it holds.
    _passedOver.assign(_tree.size(), false);
    for (uint32_t i = 1; i < _tree.size(); ++i) {
        uint32_t parent = _tree[i].parent;
        _passedOver[i] = _shadowed[parent] || _passedOver[parent];
    }
}

// The directories left out for their names are named once, before the
// files; what they hold is passed over without a word. A second name of a
// directory holds nothing and is named already, as such.
int UdfExtractor::reportShadowedDirectories() {
    int reported = 0;
    for (uint32_t i = 1; i < _tree.size(); ++i)
        if (_shadowed[i] && !_passedOver[i] && _tree[i].type == UdfFileType::DIRECTORY &&
            !_tree.isLinkedDirectory(i)) {
            report("Not extracted, another record of its directory gives the same name: ", i, nullptr);
            ++reported;
        }
    return reported;
}

// Entries of one file entry are one file; so are plain files whose recorded
// data is the same list of extents. Each set of more than one gets a holder.
void UdfExtractor::findSets() {
    mystl::vector<uint32_t> up;
    for (uint32_t i = 0; i < _tree.size(); ++i)
        up.push_back(i);
    mystl::vector<DataKey> keys;
    for (uint32_t node : _items)
        keys.push_back(DataKey{_tree[node].icb, 0, 0, node});
    mystl::heap_sort(keys.begin(), keys.end(), byDataKey);
    for (size_t k = 1; k < keys.size(); ++k)
        if (keys[k].first == keys[k - 1].first)
            join(up, keys[k - 1].node, keys[k].node);
    keys.clear();
    for (uint32_t node : _items) {
        const UdfNode& n = _tree[node];
        bool recorded = false;
        Fnv1a64 hash;
        for (uint32_t k = 0; k < n.extentCount; ++k) {
            const UdfExtent& e = _tree.extent(n, k);
            recorded = recorded || e.kind == UdfExtent::RECORDED;
            hash.add(e.offset ^ uint64_t(e.kind) << 63);
            hash.add(e.length);
        }
        if (recorded)
            keys.push_back(DataKey{_tree.extent(n, 0).offset, hash.value(), n.extentCount, node});
    }
    mystl::heap_sort(keys.begin(), keys.end(), byDataKey);
    // A hash that collides joins nothing: the lists are compared.
    for (size_t k = 1; k < keys.size(); ++k) {
        const DataKey& a = keys[k - 1];
        const DataKey& b = keys[k];
        if (a.first != b.first || a.hash != b.hash || a.count != b.count)
            continue;
        bool equal = true;
        for (uint32_t j = 0; j < a.count && equal; ++j) {
            const UdfExtent& x = _tree.extent(_tree[a.node], j);
            const UdfExtent& y = _tree.extent(_tree[b.node], j);
            equal = x.kind == y.kind && x.offset == y.offset && x.length == y.length;
        }
        if (equal)
            join(up, a.node, b.node);
    }
    mystl::vector<uint32_t> members;
    members.assign(_tree.size(), uint32_t(0));
    for (uint32_t node : _items)
        ++members[findRoot(up, node)];
    mystl::vector<uint32_t> setOfRoot;
    setOfRoot.assign(_tree.size(), NO_SET);
    _setOf.assign(_tree.size(), NO_SET);
    for (uint32_t node : _items) {
        uint32_t root = findRoot(up, node);
        if (members[root] < 2 || _tree[node].type != UdfFileType::FILE)
            continue;
        if (setOfRoot[root] == NO_SET) {
            setOfRoot[root] = uint32_t(_holders.size());
            _holders.push_back(Holder{false, 0, 0, 0});
        }
        _setOf[node] = setOfRoot[root];
    }
}

// Every recorded extent of an entry to extract may be claimed, for its node.
void UdfExtractor::indexExtents() {
    mystl::vector<DataClaims::Extent> extents;
    extents.reserve(_tree.extentTotal());
    for (size_t g = 0; g < _tree.extentTotal(); ++g) {
        const UdfExtent& e = _tree.extentAt(g);
        extents.push_back(DataClaims::Extent{e.offset, e.offset + e.length, DataClaims::NONE});
    }
    for (uint32_t node : _items) {
        const UdfNode& n = _tree[node];
        for (uint32_t k = 0; k < n.extentCount; ++k)
            if (_tree.extent(n, k).kind == UdfExtent::RECORDED)
                extents[n.firstExtent + k].owner = node;
    }
    _claims.reserve(extents.size());
    for (const DataClaims::Extent& e : extents)
        _claims.add(e);
    _claims.index();
}

// Decides, before anything is written, which files keep their data: each in
// order of preference claims its recorded extents unless one overlaps what is
// claimed. A set claims once, for all its entries; entries that will not be
// extracted for their names or paths claim nothing.
void UdfExtractor::decideOverlaps() {
    indexExtents();
    mystl::vector<DataClaims::Request> order;
    for (uint32_t i = 0; i < _items.size(); ++i) {
        const UdfNode& n = _tree[_items[i]];
        uint64_t recorded = 0;
        for (uint32_t k = 0; k < n.extentCount; ++k)
            if (_tree.extent(n, k).kind == UdfExtent::RECORDED)
                recorded += _tree.extent(n, k).length;
        if (recorded > 0)
            order.push_back(DataClaims::Request{_firstByte[i], recorded, _items[i]});
    }
    DataClaims::sortByPreference(order);
    _overlaps.assign(_tree.size(), NO_SET);
    mystl::vector<uint32_t> setDecided;
    setDecided.assign(_holders.size(), NO_SET);
    for (const DataClaims::Request& request : order) {
        uint32_t node = request.owner;
        if (!isExtractable(node))
            continue;
        uint32_t set = _setOf[node];
        if (set != NO_SET && setDecided[set] != NO_SET) {
            _overlaps[node] = _overlaps[setDecided[set]];
            continue;
        }
        _overlaps[node] = _claims.claim(_tree[node].firstExtent, _tree[node].extentCount);
        if (set != NO_SET)
            setDecided[set] = node;
    }
}

// Without patterns every entry is chosen, so that one whose path is too
// long is reported rather than passed over.
bool UdfExtractor::isSelected(uint32_t node) {
    if (_choices.includes.empty() && _choices.excludes.empty())
        return true;
    char path[LONGEST_PATH + 1];
    size_t length = _tree.pathText(node, path, sizeof(path));
    return length < sizeof(path) && _patterns.selects(path, length, _tree[node].type == UdfFileType::DIRECTORY);
}

// The path "/A/B/NAME" fits the host's limit, and every name on it a level
// of the navigator. The reader gives no name that leaves its directory.
UdfExtractor::PathFit UdfExtractor::pathFit(uint32_t node) const {
    size_t length = 0;
    bool namesFit = true;
    for (uint32_t k = node; k != 0; k = _tree[k].parent) {
        namesFit = namesFit && _tree[k].nameLength <= LONGEST_NAME;
        length += _tree[k].nameLength + 1;
    }
    if (length > LONGEST_PATH)
        return PathFit::PATH_TOO_LONG;
    return namesFit ? PathFit::FITS : PathFit::NAME_TOO_LONG;
}

// A path too long is told as the ISO 9660 extraction tells it: the name and
// the block of its directory's file entry, or of a directory's own.
void UdfExtractor::reportPathFit(PathFit fit, uint32_t node) {
    const UdfNode& n = _tree[node];
    bool directory = n.type == UdfFileType::DIRECTORY;
    if (fit == PathFit::NAME_TOO_LONG) {
        report(directory ? "Not created, a name on its path is longer than this extraction takes (254 bytes): "
                         : "Not extracted, a name on its path is longer than this extraction takes (254 bytes): ",
               node, nullptr);
        return;
    }
    if (directory) {
        _err << "Not created, its path is longer than the host allows (" << uint64_t(LONGEST_PATH)
             << " bytes): the directory at block " << n.icbBlock << "\n";
        return;
    }
    _err << "Not extracted, its path is longer than the host allows (" << uint64_t(LONGEST_PATH) << " bytes): ";
    writeEscaped(_err, n.name, n.nameLength);
    _err << " in the directory at block " << _tree[n.parent].icbBlock << "\n";
}

bool UdfExtractor::isExtractable(uint32_t node) {
    return isSelected(node) && pathFit(node) == PathFit::FITS && !_shadowed[node] && !_passedOver[node];
}

void UdfExtractor::report(const char* what, uint32_t node, const char* why) {
    _err << what;
    _tree.writePath(_err, node);
    if (why != nullptr)
        _err << ": " << why;
    _err << "\n";
}

bool UdfExtractor::hasHoles(const UdfNode& n) const {
    for (uint32_t k = 0; k < n.extentCount; ++k)
        if (_tree.extent(n, k).kind == UdfExtent::ZEROS)
            return true;
    return false;
}

// Whether the entry can be extracted; if not, says why on the error stream.
bool UdfExtractor::isWanted(uint32_t item) {
    uint32_t node = _items[item];
    PathFit fit = pathFit(node);
    if (fit != PathFit::FITS) {
        reportPathFit(fit, node);
        return false;
    }
    if (_shadowed[node]) {
        report("Not extracted, another record of its directory gives the same name: ", node, nullptr);
        return false;
    }
    uint32_t owner = _overlaps[node];
    if (owner == node) {
        report("Not extracted, its data overlaps itself: ", node, nullptr);
        return false;
    }
    if (owner != NO_SET) {
        _err << "Not extracted, its data overlaps that of ";
        _tree.writePath(_err, owner);
        _err << ": ";
        _tree.writePath(_err, node);
        _err << "\n";
        return false;
    }
    return isCreatable(node) && isDecodable(node);
}

// FIFOs are made only when asked for; devices (UDF keeps their numbers in
// extended attributes, which are not read), sockets and entries of other
// types never.
bool UdfExtractor::isCreatable(uint32_t node) {
    const UdfNode& n = _tree[node];
    switch (n.type) {
    case UdfFileType::FILE:
        if (_choices.toStdout && hasHoles(n)) {
            report("Not written, its data has unrecorded extents, which --to-stdout does not fill: ", node, nullptr);
            return false;
        }
        return true;
    case UdfFileType::SYMLINK: return true;
    case UdfFileType::FIFO:
        if (_choices.preserve)
            return true;
        report("Not created, it is a FIFO (--preserve creates it): ", node, nullptr);
        return false;
    case UdfFileType::BLOCK_DEVICE:
    case UdfFileType::CHAR_DEVICE: report("Not created, it is a device file: ", node, nullptr); return false;
    case UdfFileType::SOCKET: report("Not created, it is a socket: ", node, nullptr); return false;
    default: {
        ostringstream2 text;
        text << "Not extracted, its UDF file type " << uint32_t(n.recordedType) << " is no kind of file: ";
        report(text.str().c_str(), node, nullptr);
        return false;
    }
    }
}

// The path of a directory as levels, outermost first. REQUIRES: its names
// fit (pathFit).
FSPath UdfExtractor::directoryPath(uint32_t directory) const {
    FSPath path;
    for (uint32_t k = directory; k != 0; k = _tree[k].parent)
        path.push_back(string2(_tree[k].name, _tree[k].nameLength));
    mystl::reverse(path.begin(), path.end());
    return path;
}

// Files in data order mostly come directory by directory, so the path of
// the last directory asked for is kept rather than climbed again.
const FSPath& UdfExtractor::parentPath(uint32_t node) {
    uint32_t directory = _tree[node].parent;
    if (!_lastPathKnown || directory != _lastDirectory) {
        _lastPathKnown = false;
        _lastPath = directoryPath(directory);
        _lastDirectory = directory;
        _lastPathKnown = true;
    }
    return _lastPath;
}

// Entries that no pattern chooses, and entries below a directory left out
// for its name (which is reported), are passed over without a word.
bool UdfExtractor::extractItem(istream2& s, FileSystem& fs, uint32_t item) {
    uint32_t node = _items[item];
    if (!isSelected(node) || _passedOver[node])
        return true;
    if (!isWanted(item))
        return false;
    _tree.writePath(_out, node);
    _out << endl;
    int dirFd = fs.chmkdir(parentPath(node));
    noteEntered(fs, _tree[node].parent);
    switch (_tree[node].type) {
    case UdfFileType::SYMLINK: return makeLink(node, dirFd);
    case UdfFileType::FIFO: return makeFifo(node, dirFd);
    default: break;
    }
    uint32_t set = _setOf[node];
    if (set != NO_SET && _holders[set].held)
        return linkToHolder(fs, node, _holders[set], dirFd);
    return writeFile(s, item, dirFd);
}

// With --preserve, which host directory each directory was entered as, so
// that its attributes go to it alone at the end, not to another that
// another process puts at its path meanwhile.
void UdfExtractor::noteEntered(FileSystem& fs, uint32_t directory) {
    if (!_choices.preserve || (directory == _lastNoted && fs.made() == _madeAtLastNote))
        return;
    if (_enteredAs.empty())
        _enteredAs.assign(_tree.size(), FileSystem::Identity{0, 0});
    _enteredAs[directory] = fs.currentIdentity();
    _lastNoted = directory;
    _madeAtLastNote = fs.made();
}

FileSystem::Identity UdfExtractor::enteredAs(uint32_t directory) const {
    return directory < _enteredAs.size() ? _enteredAs[directory] : FileSystem::Identity{0, 0};
}

// What --preserve restores: the permissions, the owner where the image gives
// one (an unspecified owner or group is left as it is), and the times.
HostAttributes UdfExtractor::attributesOf(const UdfNode& n) const {
    HostAttributes a{};
    a.mode = n.mode & 07777u;
    a.hasOwner = n.uid != UDF_NO_OWNER || n.gid != UDF_NO_OWNER;
    a.uid = n.uid;
    a.gid = n.gid;
    a.hasTimes = n.modified.known;
    a.modified = n.modified.seconds;
    a.modifiedNanoseconds = n.modified.nanoseconds;
    const UdfTime& accessed = n.accessed.known ? n.accessed : n.modified;
    a.accessed = accessed.seconds;
    a.accessedNanoseconds = accessed.nanoseconds;
    return a;
}

// The name is replaced, as for a file; the link is never followed. With
// --preserve it is made and finished where no other process reaches it.
bool UdfExtractor::makeLink(uint32_t node, int dirFd) {
    const UdfNode& n = _tree[node];
    if (_choices.preserve)
        return makeStaged(node, dirFd, StagingArea::Entry{n.target, 0, 0});
    if ((unlinkat(dirFd, n.name, 0) != 0 && errno != ENOENT) || symlinkat(n.target, dirFd, n.name) != 0) {
        report("Cannot create ", node, strerror(errno));
        return false;
    }
    return true;
}

bool UdfExtractor::makeFifo(uint32_t node, int dirFd) {
    return makeStaged(node, dirFd, StagingArea::Entry{nullptr, mode_t(S_IFIFO | (_tree[node].mode & 0777)), 0});
}

bool UdfExtractor::makeStaged(uint32_t node, int dirFd, const StagingArea::Entry& entry) {
    switch (_staging->make(dirFd, _tree[node].name, entry, attributesOf(_tree[node]), _asRoot)) {
    case StagingArea::Step::DONE: return true;
    case StagingArea::Step::CREATE: report("Cannot create ", node, strerror(errno)); return false;
    default: report("Cannot restore the attributes of ", node, strerror(errno)); return false;
    }
}

// Makes the name a hard link of the set's holder, unless the name already is
// that file. The data is never written a second time: when the holder is no
// longer the file that was written, the entry is not extracted.
bool UdfExtractor::linkToHolder(FileSystem& fs, uint32_t node, const Holder& holder, int dirFd) {
    const UdfNode& n = _tree[node];
    const UdfNode& source = _tree[holder.node];
    struct stat st;
    if (fstatat(dirFd, n.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, holder.device, holder.inode))
        return true;
    int sourceDir = fs.openBelow(directoryPath(source.parent));
    bool found = sourceDir >= 0 && fstatat(sourceDir, source.name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    int err = found ? 0 : errno;
    bool replaced = found && !sameFile(st, holder.device, holder.inode);
    bool linked = found && !replaced && (unlinkat(dirFd, n.name, 0) == 0 || errno == ENOENT) &&
                  linkat(sourceDir, source.name, dirFd, n.name, 0) == 0;
    if (found && !replaced && !linked)
        err = errno;
    if (sourceDir >= 0)
        close(sourceDir);
    if (linked)
        return true;
    _err << "Cannot link ";
    _tree.writePath(_err, node);
    _err << " to ";
    _tree.writePath(_err, holder.node);
    _err << ", which holds its data: " << (replaced ? "it was replaced" : strerror(err)) << "\n";
    return false;
}

bool UdfExtractor::writeFile(istream2& s, uint32_t item, int dirFd) {
    uint32_t node = _items[item];
    const UdfNode& n = _tree[node];
    HostAttributes attributes{};
    mode_t mode = 0666, created = mode_t(-1);
    if (_choices.preserve) {
        attributes = attributesOf(n);
        mode = creationMode(attributes);
        created = mode & ~_umask;
    }
    int fd = createReplacing(dirFd, n.name, mode);
    if (fd < 0) {
        report("Cannot create ", node, strerror(errno));
        return false;
    }
    ofstream2 of;
    of.attach(fd);
    bool written;
    if (markOf(node) != nullptr) {
        FileSink sink(fd);
        ZisofsProblem problem = decodeData(s, sink, node);
        if (problem != ZisofsProblem::NONE && problem != ZisofsProblem::OUTPUT_FAILED) {
            // What was decoded before the fault is not left as if it were the file.
            of.close();
            unlinkat(dirFd, n.name, 0);
            report("Not extracted, its data cannot be decoded: ", node, describe(problem));
            return false;
        }
        written = problem == ZisofsProblem::NONE && sink.finish();
        if (sink.error() != 0)
            of.recordError(sink.error());
    } else {
        written = copyData(s, of, node);
    }
    uint32_t set = _setOf[node];
    struct stat st;
    if (written && set != NO_SET && fstat(fd, &st) == 0)
        _holders[set] = Holder{true, node, uint64_t(st.st_dev), uint64_t(st.st_ino)};
    bool finished = !written || !_choices.preserve || applyAttributes(fd, attributes, _asRoot, created);
    int finishError = errno;
    if (!of.close() || !written) {
        report("Cannot write ", node, strerror(of.error()));
        return false;
    }
    if (!finished) {
        report("Cannot restore the attributes of ", node, strerror(finishError));
        return false;
    }
    return true;
}

// The extents in their order: recorded ones copied from the input, the
// others left as holes, which the file's length completes.
bool UdfExtractor::copyData(istream2& s, ofstream2& of, uint32_t node) {
    const UdfNode& n = _tree[node];
    for (uint32_t k = 0; k < n.extentCount && of.error() == 0; ++k) {
        const UdfExtent& e = _tree.extent(n, k);
        if (e.kind == UdfExtent::ZEROS) {
            if (of.is_open() && lseek(of.fd(), off_t(e.length), SEEK_CUR) < 0)
                of.recordError(errno);
            continue;
        }
        s.moveTo(e.offset);
        if (s.copyTo(of, e.length) < e.length && of.error() == 0) {
            of.close();
            ostringstream2 text;
            text << "The image ends inside the data of ";
            _tree.writePath(text, node);
            throw Failure(text.str());
        }
    }
    if (of.error() == 0 && of.is_open() && hasHoles(n) && ftruncate(of.fd(), off_t(n.size)) != 0)
        of.recordError(errno);
    return of.error() == 0;
}

// The chosen files' data one after the other on standard output, in the
// order of the path lines, which are not printed; nothing is created. The
// data of a set of entries goes out once, for the first of them.
int UdfExtractor::writeToStdout(istream2& s) {
    _out.flush();
    ofstream2 of;
    of.attach(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    int failures = 0;
    for (uint32_t i = 0; i < _items.size(); ++i) {
        uint32_t node = _items[i];
        if (!isSelected(node) || _passedOver[node])
            continue;
        if (!isWanted(i)) {
            ++failures;
            continue;
        }
        if (_tree[node].type != UdfFileType::FILE)
            continue;
        uint32_t set = _setOf[node];
        if (set != NO_SET && _holders[set].held) {
            _err << "Not written again, its data is that of ";
            _tree.writePath(_err, _holders[set].node);
            _err << ": ";
            _tree.writePath(_err, node);
            _err << "\n";
            ++failures;
            continue;
        }
        if (set != NO_SET)
            _holders[set] = Holder{true, node, 0, 0};
        if (markOf(node) != nullptr) {
            StreamSink sink(of);
            ZisofsProblem problem = decodeData(s, sink, node);
            if (problem == ZisofsProblem::OUTPUT_FAILED)
                throw Failure("Cannot write to standard output");
            if (problem != ZisofsProblem::NONE) {
                report("Not written whole, its data cannot be decoded: ", node, describe(problem));
                ++failures;
            }
            continue;
        }
        if (!copyData(s, of, node))
            throw Failure("Cannot write to standard output");
    }
    if (!of.close())
        throw Failure("Cannot write to standard output");
    return failures;
}

namespace {
struct DirectoryFixup {
    uint32_t depth;
    uint32_t node;
    FileSystem::Identity id;
};

bool deeperFirst(const DirectoryFixup& a, const DirectoryFixup& b) {
    return a.depth != b.depth ? a.depth > b.depth : a.node < b.node;
}
}  // namespace

// Every chosen directory is made, empty ones too, and given its mode, owner
// and times once everything inside it is written: the deepest first, so that
// a directory made read-only never stands in the way of one below. A
// directory named a second time holds nothing here and is not made again.
int UdfExtractor::finishDirectories(FileSystem& fs) {
    mystl::vector<bool> holdsEntries;
    holdsEntries.assign(_tree.size(), false);
    for (uint32_t i = 1; i < _tree.size(); ++i)
        holdsEntries[_tree[i].parent] = true;
    mystl::vector<DirectoryFixup> fixups;
    int failures = 0;
    for (uint32_t i = 1; i < _tree.size(); ++i) {
        if (_tree[i].type != UdfFileType::DIRECTORY || _tree.isLinkedDirectory(i) || _shadowed[i] || _passedOver[i])
            continue;
        // The entries of a directory whose path does not fit are reported
        // for themselves; an empty one is reported here.
        PathFit fit = pathFit(i);
        if (fit != PathFit::FITS) {
            if (!holdsEntries[i]) {
                reportPathFit(fit, i);
                ++failures;
            }
            continue;
        }
        if (!isSelected(i))
            continue;
        try {
            FileSystem::Identity id = enteredAs(i);
            if (id.inode == 0) {
                fs.chmkdir(directoryPath(i));
                id = fs.currentIdentity();
            }
            fixups.push_back(DirectoryFixup{_tree[i].depth, i, id});
        } catch (const Failure& failure) {
            report("Cannot create ", i, failure.what());
            ++failures;
        }
    }
    mystl::heap_sort(fixups.begin(), fixups.end(), deeperFirst);
    fs.chmkdir(FSPath());
    for (const DirectoryFixup& fixup : fixups) {
        int fd = fs.openBelow(directoryPath(fixup.node));
        struct stat st;
        bool same = fd >= 0 && fstat(fd, &st) == 0 && sameFile(st, fixup.id.device, fixup.id.inode);
        bool done = same && applyAttributes(fd, attributesOf(_tree[fixup.node]), _asRoot);
        int err = errno;
        if (fd >= 0)
            close(fd);
        if (!done) {
            report("Cannot restore the attributes of ", fixup.node,
                   fd >= 0 && !same ? "another directory stands at its path" : strerror(err));
            ++failures;
        }
    }
    return failures;
}

// A file of one recorded extent that the ISO tree marks as compressed.
const DataMark* UdfExtractor::markOf(uint32_t node) const {
    const UdfNode& n = _tree[node];
    if (_compressed == nullptr || n.type != UdfFileType::FILE || n.extentCount != 1)
        return nullptr;
    const UdfExtent& e = _tree.extent(n, 0);
    return e.kind == UdfExtent::RECORDED ? _compressed->find(e.offset, e.length) : nullptr;
}

// Data stored in a form that is not decoded here is never written as if it
// were the file's.
bool UdfExtractor::isDecodable(uint32_t node) {
    const DataMark* mark = markOf(node);
    if (mark == nullptr || mark->encoding != DataEncoding::UNKNOWN)
        return true;
    report("Not extracted, its data is stored in a form this tool does not decode: ", node,
           "the ISO tree's Rock Ridge entries mark it so");
    return false;
}

// The image ending inside the stored bytes ends the run, as for plain data.
ZisofsProblem UdfExtractor::decodeData(istream2& s, DecodedSink& sink, uint32_t node) {
    const UdfExtent& e = _tree.extent(_tree[node], 0);
    ExtentBytes bytes(s);
    bytes.add(e.offset, e.length);
    ZisofsProblem problem = _decoder.decode(*markOf(node), bytes, sink);
    if (problem == ZisofsProblem::SHORT_DATA && bytes.ended()) {
        ostringstream2 text;
        text << "The image ends inside the data of ";
        _tree.writePath(text, node);
        throw Failure(text.str());
    }
    return problem;
}
