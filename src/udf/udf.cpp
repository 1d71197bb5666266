// The depth-first walk of a UDF directory tree.
#include "udf/udf.h"

#include "udf/udftag.h"

namespace {
// File identifier descriptor: the tag, the file version, the file
// characteristics, the identifier's length, the ICB (a long_ad), the length
// of the implementation use field; then that field, the identifier, and
// padding to a multiple of 4 bytes.
const size_t FID_CHARACTERISTICS = 18;
const size_t FID_NAME_LENGTH = 19;
const size_t FID_ICB_BLOCK = 24;
const size_t FID_ICB_PARTITION = 28;
const size_t FID_USE_LENGTH = 36;
const size_t FID_HEAD = 38;

const uint8_t HIDDEN = 0x01;
const uint8_t DELETED = 0x04;
const uint8_t PARENT = 0x08;

// Enough for any real target; the target itself is bounded when decoded.
const uint64_t MAX_SYMLINK_CONTENT = 16 * 1024;

const char* const IDENTIFIER = "file identifier";

bool isNameOfItsOwn(const UdfName& name) {
    const char* s = name.c_str();
    if (name.length() == 0 || mystl::strcmp(s, ".") == 0 || mystl::strcmp(s, "..") == 0)
        return false;
    for (size_t i = 0; i < name.length(); ++i)
        if (s[i] == '/' || s[i] == 0)
            return false;
    return true;
}

// A directory on the current path and how far its identifiers are read.
struct UdfDirectory {
    UdfDirectory(BlockSource& source, const UdfFileEntry& file, uint64_t icb, uint32_t block)
        : extents(file.extents()), size(file.size()), position(0), icb(icb), block(block), reader(source, extents) {}
    UdfDirectory(const UdfDirectory&) = delete;
    UdfDirectory& operator=(const UdfDirectory&) = delete;

    const mystl::vector<UdfExtent> extents;
    const uint64_t size;
    uint64_t position;
    const uint64_t icb;
    const uint32_t block;  // of its file entry
    UdfDataReader reader;
};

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

// One file identifier as the walk needs it.
struct UdfIdentifier {
    uint8_t characteristics;
    uint16_t partition;
    uint32_t block;  // of the file entry it names
    uint32_t at;     // the identifier's own block
    UdfName name;
};
}  // namespace

class UdfWalk {
public:
    UdfWalk(BlockSource& source, const UdfVolume& volume, UdfVisitor& visitor)
        : _source(source), _volume(volume), _visitor(visitor), _identifiers(0), _heldExtents(0), _entries(0),
          _buffer(udfBuffer(volume.blockSize())) {}
    UdfWalk(const UdfWalk&) = delete;
    UdfWalk& operator=(const UdfWalk&) = delete;
    ~UdfWalk();

    void run();

private:
    bool next(UdfDirectory& d, UdfIdentifier& id);
    void readName(const uint8_t* fid, UdfIdentifier& id) const;
    void readEntry(uint16_t partition, uint32_t block, bool hidden);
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
};

UdfWalk::~UdfWalk() {
    for (UdfDirectory* d : _directories)
        delete d;
}

void UdfWalk::run() {
    readEntry(_volume.rootPartition(), _volume.rootBlock(), false);
    if (_entry.file().type() != UdfFileType::DIRECTORY)
        brokenUdf("file entry", _volume.rootBlock(), "the root is not a directory");
    numberEntry();
    _visitor.visit(_entry);
    enter();
    UdfIdentifier id;
    while (!_directories.empty()) {
        if (!next(*_directories[_directories.size() - 1], id)) {
            leave();
            continue;
        }
        if ((id.characteristics & (DELETED | PARENT)) != 0)
            continue;
        readName(&_buffer[0], id);
        _path.push_back(id.name);
        readEntry(id.partition, id.block, (id.characteristics & HIDDEN) != 0);
        bool goesInto = numberEntry();
        _visitor.visit(_entry);
        if (goesInto)
            enter();
        else
            _path.pop_back();
    }
}

// Reads the next identifier into the buffer; false at the directory's end.
bool UdfWalk::next(UdfDirectory& d, UdfIdentifier& id) {
    if (d.position >= d.size)
        return false;
    if (++_identifiers > UDF_MAX_IDENTIFIERS)
        throw Failure("The UDF directory tree holds more file identifiers than this reader takes");
    uint8_t* fid = &_buffer[0];
    const uint32_t blockSize = _volume.blockSize();
    uint64_t left = d.size - d.position;
    if (left < FID_HEAD || !d.reader.blockAt(d.position, blockSize, id.at) ||
        !d.reader.read(d.position, fid, FID_HEAD))
        brokenUdf("directory", d.block, "a file identifier cut short");
    uint64_t unpadded = FID_HEAD + le16(fid + FID_USE_LENGTH) + fid[FID_NAME_LENGTH];
    uint64_t padded = (unpadded + 3) / 4 * 4;
    if (padded > blockSize)
        brokenUdf(IDENTIFIER, id.at, "longer than a block");
    if (unpadded > left)
        brokenUdf(IDENTIFIER, id.at, "cut short by the end of its directory");
    size_t length = size_t(padded < left ? padded : left);
    if (!d.reader.read(d.position + FID_HEAD, fid + FID_HEAD, length - FID_HEAD))
        brokenUdf(IDENTIFIER, id.at, "the image ends inside it");
    UdfTag(fid, length).check(UDF_FILE_IDENTIFIER, id.at, IDENTIFIER);
    d.position += length;
    id.characteristics = fid[FID_CHARACTERISTICS];
    id.block = le32(fid + FID_ICB_BLOCK);
    id.partition = le16(fid + FID_ICB_PARTITION);
    return true;
}

void UdfWalk::readName(const uint8_t* fid, UdfIdentifier& id) const {
    const char* fault = decodeUdfChars(fid + FID_HEAD + le16(fid + FID_USE_LENGTH), fid[FID_NAME_LENGTH], id.name);
    if (fault != nullptr)
        brokenUdf(IDENTIFIER, id.at, fault);
    if (!isNameOfItsOwn(id.name))
        brokenUdf(IDENTIFIER, id.at, "a name that is empty, \".\" or \"..\", or holds '/' or a zero byte");
}

void UdfWalk::readEntry(uint16_t partition, uint32_t block, bool hidden) {
    _entry._path = &_path;
    _entry._file.read(_source, _volume.partitions(), partition, block);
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
    UdfDirectory* d = new UdfDirectory(_source, _entry.file(), _entry.icb(), _entry.icbBlock());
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
