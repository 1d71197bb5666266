// The record decoders.
#include "iso/decoders.h"

#include "iso/joliet.h"
#include "iso/names.h"

namespace {
const size_t HEAD = sizeof(SFile);

const uint8_t* identifierOf(const uint8_t* record) { return record + HEAD; }

// Whether the n bytes at `name` are the record's stored identifier, whole.
bool isStoredName(const DirEntry& e, const char* name, size_t n) {
    const char* stored = e.storedName();
    for (size_t i = 0; i < n; ++i)
        if (stored[i] == 0 || stored[i] != name[i])
            return false;
    return stored[n] == 0;
}

// A host name is most often the identifier the record stores already, which
// it then shares: each name kept twice would cost as much again.
void keepHostName(DirEntry& e, const char* name, size_t n, NamePool& pool) {
    e.hostName(isStoredName(e, name, n) ? e.storedName() : pool.keep(name, n), n);
}

// Self and parent records keep their one-byte identifiers; every other name
// is kept as the name space gives it.
void keepIsoName(const uint8_t* record, DirEntry& e, NamePool& pool) {
    const uint8_t* identifier = identifierOf(record);
    size_t length = e.dir().fnLength;
    if (identifierKind(identifier, length) != IdentifierKind::NAME)
        return;
    size_t kept = isoNameLength(identifier, length, e.isDir());
    keepHostName(e, reinterpret_cast<const char*>(identifier), kept, pool);
}

bool sameExtras(const RecordExtras& a, const RecordExtras& b) {
    return a.flags == b.flags && a.targetLength == b.targetLength && a.target == b.target && a.mode == b.mode &&
           a.links == b.links && a.uid == b.uid && a.gid == b.gid && a.deviceHigh == b.deviceHigh &&
           a.deviceLow == b.deviceLow && a.modified == b.modified && a.accessed == b.accessed &&
           a.modifiedNanoseconds == b.modifiedNanoseconds && a.accessedNanoseconds == b.accessedNanoseconds &&
           a.childBlock == b.childBlock && a.parentBlock == b.parentBlock && a.data == b.data;
}

void copyTime(const RockRidgeTime& t, int64_t& seconds, uint32_t& nanoseconds) {
    seconds = t.seconds;
    nanoseconds = t.nanoseconds;
}
}  // namespace

void IsoNameDecoder::decode(const uint8_t* record, size_t, DirEntry& e, NamePool& pool) {
    keepIsoName(record, e, pool);
}

void JolietDecoder::decode(const uint8_t* record, size_t, DirEntry& e, NamePool& pool) {
    const uint8_t* identifier = identifierOf(record);
    size_t length = e.dir().fnLength;
    if (identifierKind(identifier, length) != IdentifierKind::NAME)
        return;
    char name[JOLIET_NAME_CAPACITY];
    size_t n = jolietName(identifier, length, name, sizeof(name));
    e.hostName(pool.keep(name, n), n);
}

bool findRockRidge(istream2& s, uint32_t rootLba, uint8_t& skip) {
    uint64_t back = s.tellg();
    s.moveTo(uint64_t(rootLba) * BLOCK_SIZE);
    uint8_t record[256];
    s.read(reinterpret_cast<char*>(record), 1);
    size_t length = s.gcount() == 1 ? record[0] : 0;
    if (length > 1) {
        s.read(reinterpret_cast<char*>(record + 1), length - 1);
        length = 1 + s.gcount();
    }
    s.moveTo(back);
    const uint8_t* area;
    size_t areaLength;
    systemUseArea(record, length, area, areaLength);
    SuspUse use = findSusp(area, areaLength);
    skip = use.skip;
    return use.present;
}

RockRidgeDecoder::RockRidgeDecoder(istream2& s, uint8_t skip, uint32_t rootLba, uint64_t imageEnd, ostream2& err)
    : _s(s),
      _skip(skip),
      _rootLba(rootLba),
      _err(err),
      _continuations(s, imageEnd),
      _problems(0),
      _sectionFollows(false),
      _sectionIdentifierLength(0),
      _sectionName(""),
      _sectionNameLength(0),
      _lastExtras(nullptr),
      _lastExtrasPool(nullptr) {}

// Only areas inside the volume are read, and only where the input can go:
// a pipe that has passed an area without keeping it cannot serve it.
bool RockRidgeDecoder::Continuations::read(uint32_t block, uint32_t offset, uint32_t length, uint8_t* dest) {
    uint64_t at = uint64_t(block) * BLOCK_SIZE + offset;
    if (at + length > _imageEnd || !_s.reachable(at))
        return false;
    uint64_t back = _s.tellg();
    _s.moveTo(at);
    _s.read(reinterpret_cast<char*>(dest), length);
    bool complete = _s.gcount() == length;
    _s.moveTo(back);
    return complete;
}

void RockRidgeDecoder::decode(const uint8_t* record, size_t length, DirEntry& e, NamePool& pool) {
    uint64_t at = _s.tellg() - length;
    const uint8_t* area;
    size_t areaLength;
    systemUseArea(record, length, area, areaLength);
    // The root's own record holds the SP entry that the skip comes from.
    bool rootSelf = e.isSelf() && e.lba() == _rootLba;
    decodeRockRidge(area, areaLength, rootSelf ? 0 : _skip, _continuations, _rr);
    if (_rr.problem != RockRidgeProblem::NONE) {
        _err << "Broken Rock Ridge entries in the directory record at byte " << at << ": " << describe(_rr.problem)
             << "\n";
        ++_problems;
    }
    if (_rr.hasName && !e.isSelf() && !e.isParent())
        keepRockRidgeName(e, pool);
    else if (continuesTheFileBefore(record, e))
        e.hostName(_sectionName, _sectionNameLength);
    else
        keepIsoName(record, e, pool);
    if (_rr.present)
        keepExtras(e, pool);
    rememberSection(record, e);
}

// The extents of one file have records of one identifier one after another,
// each but the last flagged; a writer may give the NM entry to the first alone.
bool RockRidgeDecoder::continuesTheFileBefore(const uint8_t* record, const DirEntry& e) const {
    size_t length = e.dir().fnLength;
    if (!_sectionFollows || e.isDir() || length != _sectionIdentifierLength)
        return false;
    const uint8_t* identifier = identifierOf(record);
    for (size_t i = 0; i < length; ++i)
        if (identifier[i] != _sectionIdentifier[i])
            return false;
    return true;
}

void RockRidgeDecoder::rememberSection(const uint8_t* record, const DirEntry& e) {
    _sectionFollows = !e.isDir() && e.test(Flags::MULTI_EXTENT);
    if (!_sectionFollows)
        return;
    _sectionIdentifierLength = e.dir().fnLength;
    mystl::memcpy(_sectionIdentifier, identifierOf(record), _sectionIdentifierLength);
    _sectionName = e.hostName();
    _sectionNameLength = e.hostNameLength();
}

// An NM entry flagged as the current or parent directory names "." or "..",
// which is no name a file can have: it is given as such, so that the
// extraction refuses it rather than quietly using the ISO name.
void RockRidgeDecoder::keepRockRidgeName(DirEntry& e, NamePool& pool) {
    if (_rr.nameIsCurrent || _rr.nameIsParent) {
        const char* dots = _rr.nameIsCurrent ? "." : "..";
        size_t n = mystl::strlen(dots);
        e.hostName(pool.keep(dots, n), n);
        return;
    }
    keepHostName(e, reinterpret_cast<const char*>(_rr.name.bytes), _rr.name.length, pool);
}

// Records one after another most often say the same (the files of a
// directory, of one owner and mode, written at one time): a record whose
// extras are those kept last shares them.
void RockRidgeDecoder::keepExtras(DirEntry& e, NamePool& pool) {
    RecordExtras x;
    mystl::memset(&x, 0, sizeof(x));
    if (_rr.hasAttributes) {
        x.flags |= RecordExtras::ATTRIBUTES;
        x.mode = _rr.mode;
        x.links = _rr.links;
        x.uid = _rr.uid;
        x.gid = _rr.gid;
    }
    if (_rr.hasDevice) {
        x.flags |= RecordExtras::DEVICE;
        x.deviceHigh = _rr.deviceHigh;
        x.deviceLow = _rr.deviceLow;
    }
    if (_rr.modification.present) {
        x.flags |= RecordExtras::MODIFIED;
        copyTime(_rr.modification, x.modified, x.modifiedNanoseconds);
    }
    if (_rr.access.present) {
        x.flags |= RecordExtras::ACCESSED;
        copyTime(_rr.access, x.accessed, x.accessedNanoseconds);
    }
    // A link whose target could not be decoded whole is no link at all.
    if (_rr.isSymlink && !_rr.targetBroken) {
        x.flags |= RecordExtras::SYMLINK;
        x.target = pool.keep(reinterpret_cast<const char*>(_rr.target.bytes), _rr.target.length);
        x.targetLength = uint16_t(_rr.target.length);
    }
    if (_rr.hasChild) {
        x.flags |= RecordExtras::CHILD;
        x.childBlock = _rr.childBlock;
    }
    if (_rr.hasParent) {
        x.flags |= RecordExtras::PARENT;
        x.parentBlock = _rr.parentBlock;
    }
    if (_rr.relocated)
        x.flags |= RecordExtras::RELOCATED;
    if (_rr.hasName)
        x.flags |= RecordExtras::NAMED;
    if (_rr.hasDataMark) {
        x.flags |= RecordExtras::ENCODED;
        DataMark* mark = static_cast<DataMark*>(pool.allocate(sizeof(DataMark), alignof(DataMark)));
        *mark = _rr.dataMark;
        x.data = mark;
    }
    if (_lastExtras == nullptr || _lastExtrasPool != &pool || !sameExtras(*_lastExtras, x)) {
        RecordExtras* kept = static_cast<RecordExtras*>(pool.allocate(sizeof(RecordExtras), alignof(RecordExtras)));
        *kept = x;
        _lastExtras = kept;
        _lastExtrasPool = &pool;
    }
    e.extras(_lastExtras);
}
