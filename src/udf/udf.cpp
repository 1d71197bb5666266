// The depth-first walk of a UDF directory tree.
#include "udf/udf.h"

#include "udf/blockbatch.h"
#include "udf/udfdirectory.h"
#include "udf/udftag.h"

namespace {
// Enough for any real target; the target itself is bounded when decoded.
const uint64_t MAX_SYMLINK_CONTENT = 16 * 1024;

const char* const IDENTIFIER = "file identifier";

// What the directories on the current path may hold for reading ahead,
// all together: a window of their data and a batch of file entries for
// each of the levels nearest the root.
const size_t READ_AHEAD_BUDGET = size_t(1) << 20;

bool isNameOfItsOwn(const UdfName& name) {
    const char* s = name.c_str();
    if (name.length() == 0 || mystl::strcmp(s, ".") == 0 || mystl::strcmp(s, "..") == 0)
        return false;
    for (size_t i = 0; i < name.length(); ++i)
        if (s[i] == '/' || s[i] == 0)
            return false;
    return true;
}

// The directories the walk has gone into, by the place of their file entry,
// each with the number of the entry it went in through: a table of open
// addressing that doubles before it is half full, so a probe always ends at
// a free slot.
class WalkedDirectories {
public:
    WalkedDirectories() : _bits(0), _used(0) {}

    // The number noted for icb; `number` once it is noted, when none was.
    uint32_t note(uint64_t icb, uint32_t number);

private:
    struct Slot {
        uint64_t icb;
        uint32_t number;
        bool used;
    };

    size_t slotOf(uint64_t icb) const;
    void grow();

    mystl::vector<Slot> _slots;
    unsigned _bits;
    size_t _used;
};

uint32_t WalkedDirectories::note(uint64_t icb, uint32_t number) {
    if (2 * (_used + 1) > _slots.size())
        grow();
    Slot& slot = _slots[slotOf(icb)];
    if (!slot.used) {
        slot = Slot{icb, number, true};
        ++_used;
    }
    return slot.number;
}

// Multiplying by 2^64 divided by the golden ratio spreads the blocks, which
// often lie close together, over the high bits.
size_t WalkedDirectories::slotOf(uint64_t icb) const {
    const size_t mask = _slots.size() - 1;
    size_t k = size_t((icb * 0x9E3779B97F4A7C15ull) >> (64 - _bits));
    while (_slots[k].used && _slots[k].icb != icb)
        k = (k + 1) & mask;
    return k;
}

void WalkedDirectories::grow() {
    mystl::vector<Slot> old = _slots;
    _bits = _bits == 0 ? 6 : _bits + 1;
    _slots.assign(size_t(1) << _bits, Slot{0, 0, false});
    for (const Slot& slot : old)
        if (slot.used)
            _slots[slotOf(slot.icb)] = slot;
}

}  // namespace

class UdfWalk {
public:
    UdfWalk(BlockSource& source, const UdfVolume& volume, UdfVisitor& visitor);
    UdfWalk(const UdfWalk&) = delete;
    UdfWalk& operator=(const UdfWalk&) = delete;
    ~UdfWalk();

    void run();

private:
    // What a directory at one level of the path reads ahead into, kept
    // from one directory of the level to the next.
    struct ReadAhead {
        ReadAhead(BlockSource& source, uint32_t blockSize)
            : window(udfBuffer(UdfDirectory::WINDOW < blockSize ? blockSize : UdfDirectory::WINDOW)),
              batch(source, blockSize, UdfDirectory::BATCH) {}
        mystl::vector<uint8_t> window;
        BlockBatch batch;
    };

    bool next(UdfDirectory& d, UdfIdentifier& id);
    void readName(const UdfIdentifier& id);
    void readEntry(BlockSource& source, uint16_t partition, uint32_t block, bool hidden);
    void readTarget();
    bool numberEntry();
    void checkNotAbove() const;
    void enter();
    void leave();

    BlockSource& _source;
    const UdfVolume& _volume;
    UdfVisitor& _visitor;
    mystl::vector<UdfDirectory*> _directories;  // owned, root first
    mystl::vector<UdfName> _path;
    UdfEntry _entry;
    size_t _identifiers;
    size_t _heldExtents;
    uint32_t _entries;  // visited so far
    WalkedDirectories _walked;
    mystl::vector<uint8_t> _buffer;
    // By level, owned; only the levels nearest the root read ahead, and
    // none when the image comes through a pipe.
    mystl::vector<ReadAhead*> _readAhead;
    size_t _readAheadLevels;
    mystl::vector<uint8_t> _noWindow;
};

// Reading ahead pays where reads cost a call each; from a pipe the stream
// holds what it passed, and reading ahead would only pull it on.
UdfWalk::UdfWalk(BlockSource& source, const UdfVolume& volume, UdfVisitor& visitor)
    : _source(source), _volume(volume), _visitor(visitor), _identifiers(0), _heldExtents(0), _entries(0),
      _buffer(udfBuffer(volume.blockSize())), _readAheadLevels(0) {
    if (source.size() != BlockSource::UNKNOWN_SIZE)
        _readAheadLevels = READ_AHEAD_BUDGET / (UdfDirectory::WINDOW + UdfDirectory::BATCH * volume.blockSize());
}

UdfWalk::~UdfWalk() {
    for (UdfDirectory* d : _directories)
        delete d;
    for (ReadAhead* r : _readAhead)
        delete r;
}

void UdfWalk::run() {
    readEntry(_source, _volume.rootPartition(), _volume.rootBlock(), false);
    if (_entry.file().type() != UdfFileType::DIRECTORY)
        brokenUdf("file entry", _volume.rootBlock(), "the root is not a directory");
    numberEntry();
    _visitor.visit(_entry);
    enter();
    UdfIdentifier id;
    while (!_directories.empty()) {
        UdfDirectory& d = *_directories[_directories.size() - 1];
        if (!next(d, id)) {
            leave();
            continue;
        }
        if (id.passedOver())
            continue;
        readName(id);
        readEntry(d.entries(_volume.partitions()), id.partition, id.block, id.hidden());
        bool goesInto = numberEntry();
        _visitor.visit(_entry);
        if (goesInto)
            enter();
        else
            _path.pop_back();
    }
}

// Reads the next identifier; false at the directory's end.
bool UdfWalk::next(UdfDirectory& d, UdfIdentifier& id) {
    if (d.atEnd())
        return false;
    if (++_identifiers > UDF_MAX_IDENTIFIERS)
        throw Failure("The UDF directory tree holds more file identifiers than this reader takes");
    return d.next(&_buffer[0], id);
}

// Decodes the name onto the end of the path.
void UdfWalk::readName(const UdfIdentifier& id) {
    _path.push_back(UdfName());
    UdfName& name = _path[_path.size() - 1];
    const char* fault = decodeUdfChars(id.name, id.nameLength, name);
    if (fault == nullptr && !isNameOfItsOwn(name))
        fault = "a name that is empty, \".\" or \"..\", or holds '/' or a zero byte";
    if (fault != nullptr) {
        _path.pop_back();
        brokenUdf(IDENTIFIER, id.at, fault);
    }
}

void UdfWalk::readEntry(BlockSource& source, uint16_t partition, uint32_t block, bool hidden) {
    _entry._path = &_path;
    _entry._file.read(source, _volume.partitions(), partition, block);
    _entry._hidden = hidden;
    _entry._partition = partition;
    _entry._block = block;
    _entry._target.clear();
    if (_entry._file.type() == UdfFileType::SYMLINK)
        readTarget();
}

void UdfWalk::readTarget() {
    const UdfFileEntry& file = _entry._file;
    if (file.size() > MAX_SYMLINK_CONTENT)
        brokenUdf("symbolic link", _entry._block, "path components longer than a target can be");
    mystl::vector<uint8_t> content = udfBuffer(size_t(file.size()));
    UdfDataReader reader(_source, file.extents());
    if (file.size() > 0 && !reader.read(0, &content[0], content.size()))
        brokenUdf("symbolic link", _entry._block, "the image ends inside it");
    const char* fault = decodeUdfSymlink(content.empty() ? nullptr : &content[0], content.size(), _entry._target);
    if (fault != nullptr)
        brokenUdf("symbolic link", _entry._block, fault);
}

// Numbers the entry just read, and tells whether the walk goes into it: a
// directory the first time an identifier names it, never again.
bool UdfWalk::numberEntry() {
    _entry._number = _entries;
    _entry._first = _entries;
    ++_entries;
    if (_entry._file.type() != UdfFileType::DIRECTORY)
        return false;
    checkNotAbove();
    _entry._first = _walked.note(_entry.icb(), _entry._number);
    return _entry._first == _entry._number;
}

// A directory that holds itself or one above it is a broken tree, not a
// second name of a directory.
void UdfWalk::checkNotAbove() const {
    for (const UdfDirectory* d : _directories)
        if (d->icb == _entry.icb())
            brokenUdf("directory", _entry.icbBlock(), "it holds itself or a directory above it");
}

// Goes into the directory just visited.
void UdfWalk::enter() {
    if (_directories.size() >= UDF_MAX_DEPTH)
        throw Failure("The UDF directory tree is deeper than this reader goes");
    _heldExtents += _entry.file().extents().size();
    if (_heldExtents > UDF_MAX_PATH_EXTENTS)
        throw Failure("The UDF directories on one path have more extents than this reader takes");
    size_t level = _directories.size();
    if (level < _readAheadLevels && level >= _readAhead.size()) {
        _readAhead.reserve(level + 1);
        _readAhead.push_back(new ReadAhead(_source, _volume.blockSize()));
    }
    ReadAhead* ahead = level < _readAheadLevels ? _readAhead[level] : nullptr;
    UdfDirectory* d = new UdfDirectory(_source, _entry.file(), _entry.icb(), _entry.icbBlock(), _volume.blockSize(),
                                       ahead != nullptr ? ahead->window : _noWindow,
                                       ahead != nullptr ? &ahead->batch : nullptr);
    try {
        _directories.push_back(d);
    } catch (...) {
        delete d;
        throw;
    }
}

void UdfWalk::leave() {
    UdfDirectory* d = _directories[_directories.size() - 1];
    _heldExtents -= d->extents.size();
    _directories.pop_back();
    delete d;
    if (!_path.empty())
        _path.pop_back();
}

void UdfReader::walk(UdfVisitor& visitor) {
    UdfWalk walk(_source, _volume, visitor);
    walk.run();
}
