// Directory records, directories and the listings.
#include "iso/directory.h"

#include "support/escape.h"
#include "support/listcolumns.h"

namespace {
// The smallest record: the 33-byte head and a one-byte identifier.
const uint32_t SMALLEST_RECORD = sizeof(SFile) + 1;

[[noreturn]] void brokenRecord(uint64_t at, const char* what) {
    ostringstream2 text;
    text << "Broken directory record at byte " << at << ": " << what;
    throw Failure(text.str());
}

// Every directory holds at least its own record and its parent's.
[[noreturn]] void noRecords(istream2& s, uint32_t offset) {
    ostringstream2 text;
    if (s.peek() < 0)
        text << "The image ends before the directory at block " << offset;
    else
        text << "The directory at block " << offset << " holds no records";
    throw Failure(text.str());
}

[[noreturn]] void endsInside(uint32_t offset) {
    ostringstream2 text;
    text << "The image ends inside the directory at block " << offset;
    throw Failure(text.str());
}

[[noreturn]] void overlappingDirectories(uint32_t earlier, uint32_t later) {
    ostringstream2 text;
    text << "The directory at block " << later << " starts inside the directory at block " << earlier
         << ": the image names overlapping directories";
    throw Failure(text.str());
}

// A relocated directory's record where it was moved to, and the record of
// the directory it was moved to, stand outside the tree its paths give.
bool leavesTheTree(const DirEntry& e, const DirectoryPaths& tree) {
    const RecordExtras* x = e.extras();
    if (x != nullptr && x->has(RecordExtras::RELOCATED))
        return true;
    return e.isDir() && !e.isSelf() && !e.isParent() && tree.hidden(e.lba());
}

// The digits after the last ';' of an identifier, when it ends in them.
uint16_t versionOf(const char* identifier, size_t length) {
    size_t i = length;
    while (i > 0 && identifier[i - 1] >= '0' && identifier[i - 1] <= '9')
        --i;
    if (i == 0 || i == length || identifier[i - 1] != ';' || length - i > 4)
        return 0;
    uint16_t version = 0;
    for (; i < length; ++i)
        version = uint16_t(version * 10 + (identifier[i] - '0'));
    return version;
}

void skipToNextBlock(istream2& s) {
    uint64_t pos = s.tellg();
    s.moveTo(pos + BLOCK_SIZE - pos % BLOCK_SIZE);
}
}  // namespace

void Flags::dump(ostream2& os) const {
    static const struct {
        int bit;
        const char* word;
    } words[] = {{0, "Hidden "}, {1, "Dir "}, {2, "Associated "}, {3, "Ex Attr "}, {4, "Permissions "}, {7, "Final Dir "}};
    for (const auto& w : words)
        if (test(size_t(w.bit)))
            os << w.word;
}

DirEntry::DirEntry() : _hostNameLength(0), _version(0), _name(""), _hostName(""), _extras(nullptr), _parentLBA(0) {
    mystl::memset(&_dir, 0, sizeof(_dir));
}

void DirEntry::hostName(const char* name, size_t length) {
    _hostName = name;
    _hostNameLength = uint16_t(length);
}

// A record's length covers its head, identifier, pad byte and system use
// area; one shorter than its head and identifier is broken, and refusing it
// guarantees that every record moves the reading forward. The rest of the
// record is read rather than skipped, so that a record cut short is noticed.
int DirEntry::read(istream2& s, NamePool& names, RecordDecoder* decoder) {
    uint64_t offset = s.tellg();
    s.read(reinterpret_cast<char*>(&_dir), sizeof(_dir));
    if (s.gcount() < sizeof(_dir))
        throw Failure("The image ends inside a directory record");
    if (_dir.length < sizeof(_dir) + _dir.fnLength)
        brokenRecord(offset, "its length is shorter than its head and identifier");
    uint8_t record[256];
    mystl::memcpy(record, &_dir, sizeof(_dir));
    size_t restLength = _dir.length - sizeof(_dir);
    s.read(reinterpret_cast<char*>(record + sizeof(_dir)), restLength);
    if (s.gcount() < restLength)
        throw Failure("The image ends inside a directory record");
    char identifier[256];
    mystl::memset(identifier, 0, sizeof(identifier));
    mystl::memcpy(identifier, record + sizeof(_dir), _dir.fnLength);
    _version = versionOf(identifier, _dir.fnLength);
    if (_dir.fnLength >= 2 && identifier[_dir.fnLength - 2] == ';')
        identifier[_dir.fnLength - 2] = 0;
    _name = names.keep(identifier, mystl::strlen(identifier));
    hostName(_name, mystl::strlen(_name));
    if (decoder != nullptr)
        decoder->decode(record, _dir.length, *this, names);
    return 0;
}

string2 DirEntry::fn() const { return _dir.fnLength == 1 ? string2("..") : string2(_name); }

size_t lastSection(const Directory& d, size_t first) {
    size_t last = first;
    if (d[first].isDir())
        return last;
    while (d[last].test(Flags::MULTI_EXTENT) && last + 1 < d.size() && sameHostName(d[last + 1], d[first]))
        ++last;
    return last;
}

bool isFurtherSection(const Directory& d, size_t i) {
    const DirEntry& before = d[i - 1];
    return i > 2 && !before.isDir() && before.test(Flags::MULTI_EXTENT) && sameHostName(before, d[i]);
}

bool sameHostName(const DirEntry& a, const DirEntry& b) {
    if (a.hostNameLength() != b.hostNameLength())
        return false;
    for (size_t i = 0; i < a.hostNameLength(); ++i)
        if (a.hostName()[i] != b.hostName()[i])
            return false;
    return true;
}

bool DirEntry::isSelf() const { return _dir.fnLength == 1 && _name[0] == 0; }

bool DirEntry::isParent() const { return _dir.fnLength == 1 && _name[0] == 1; }

void DirEntry::dump(ostream2& os, bool hostNames) const {
    os << "[FILE]\n";
    os << "Length:              " << uint32_t(_dir.length) << "\n";
    os << "Extended Length:     " << uint32_t(_dir.extendedLength) << "\n";
    os << "LBA:                 " << lba() << "\n";
    os << "Filesize:            " << dataLength() << "\n";
    os << "Year:                " << uint32_t(_dir.year) + 1900 << "\n";
    os << "Month:               " << uint32_t(_dir.month) << "\n";
    os << "Day:                 " << uint32_t(_dir.day) << "\n";
    os << "Hour:                " << uint32_t(_dir.hour) << "\n";
    os << "Minute:              " << uint32_t(_dir.min) << "\n";
    os << "Second:              " << uint32_t(_dir.sec) << "\n";
    os << "Timezone:            " << uint32_t(_dir.timezone) << "\n";
    os << "Flags:               ";
    Flags(_dir.flags).dump(os);
    os << "\n";
    os << "Volume Seq Number:   " << uint32_t(le16(_dir.volSeqNumLE)) << "\n";
    os << "Filename length:     " << uint32_t(_dir.fnLength) << "\n";
    os << "Name:                ";
    // A directory's own record (identifier byte 0) shows nothing and its
    // parent's (byte 1) that byte, as they always have; they name no file.
    if (isParent())
        os << _name;
    else if (hostNames)
        writeEscaped(os, _hostName, _hostNameLength);
    else
        writeEscaped(os, _name);
}

// The directory's own record gives the extent's size. A size of zero still
// means one block, and no extent reaches past the end of the volume.
uint64_t Directory::extentEnd(const DirEntry& self, uint64_t start, uint64_t imageEnd) const {
    uint64_t blocks = (uint64_t(self.dataLength()) + BLOCK_SIZE - 1) / BLOCK_SIZE;
    uint64_t end = start + (blocks > 0 ? blocks : 1) * BLOCK_SIZE;
    if (imageEnd > 0 && end > imageEnd)
        end = imageEnd;
    return end > start + BLOCK_SIZE ? end : start + BLOCK_SIZE;
}

// A zero byte, or a block tail too short for a record, means the records go
// on at the next block; the extent's end ends the directory. The input ending
// before a block of the extent begins is an error: the directory's own record
// says it is cut. Ending inside the last block cannot be told from a short
// last block, and ends the directory.
uint64_t Directory::read(istream2& s, uint32_t offset, uint64_t imageEnd, NamePool& names,
                         RecordDecoder* decoder) {
    uint64_t start = uint64_t(offset) * BLOCK_SIZE;
    s.moveTo(start);
    uint64_t end = start + BLOCK_SIZE;
    bool first = true;
    while (s.tellg() < end) {
        uint64_t pos = s.tellg();
        uint32_t room = BLOCK_SIZE - uint32_t(pos % BLOCK_SIZE);
        int next = room < SMALLEST_RECORD ? 0 : s.peek();
        // The extent's bytes after its last record are the directory's as
        // much as its records are: an input that ends before them is cut
        // short, as every report says.
        if (next < 0 && !empty())
            endsInside(offset);
        if (next < 0)
            break;
        if (next == 0) {
            skipToNextBlock(s);
            continue;
        }
        if (uint32_t(next) > room)
            brokenRecord(pos, "it crosses the end of its block");
        DirEntry e;
        e.read(s, names, decoder);
        if (first && e.isSelf())
            end = extentEnd(e, start, imageEnd);
        first = false;
        e.parentLBA(offset);
        push_back(e);
        if (s.tellg() % 2 == 1)
            s.ignore(1, 10);
    }
    if (empty())
        noRecords(s, offset);
    return end;
}

void Directory::list(ostream2& os, int mode, bool hostNames, const DirectoryPaths* tree) const {
    for (const DirEntry& e : *this) {
        if (tree != nullptr && leavesTheTree(e, *tree))
            continue;
        if (mode == 2) {
            e.dump(os, hostNames);
            os << "\n\n";
            continue;
        }
        bool afterBlank;
        if (hostNames && !e.isSelf() && !e.isParent()) {
            afterBlank = writeListedName(os, e.hostName(), e.hostNameLength(), true);
        } else {
            string2 name = e.fn();
            afterBlank = writeListedName(os, name.c_str(), name.length(), false);
        }
        writeNumberColumn(os, e.dataLength(), SIZE_COLUMNS, afterBlank);
        writeNumberColumn(os, e.lba(), BLOCK_COLUMNS, false);
        writeNumberColumn(os, e.parentLBA(), DIRECTORY_BLOCK_COLUMNS, false);
        os << "\n";
    }
    os << "\n";
}

bool Directory::sortLBA(const DirEntry& p1, const DirEntry& p2) { return p1.lba() < p2.lba(); }

void Directory::snort() {
    mystl::heap_sort(begin(), end(), sortLBA);
}

// Directory extents of an image never overlap, and the path table is in
// block order, so a directory that starts before the previous one ends is
// named twice or overlaps it. Refusing it reads every directory block once,
// so the records held never exceed what the image holds. Each directory is
// copied to storage of its exact size: doubling leaves up to half unused.
void Directories::read(istream2& is, const PathTable& pt, uint64_t imageEnd, RecordDecoder* decoder) {
    reserve(pt.size());
    uint64_t previousEnd = 0;
    uint32_t previous = 0;
    Directory scratch;
    for (const PathEntry& pe : pt) {
        uint64_t start = uint64_t(pe.offsetLBA()) * BLOCK_SIZE;
        if (!empty() && start < previousEnd)
            overlappingDirectories(previous, pe.offsetLBA());
        scratch.clear();
        previousEnd = scratch.read(is, pe.offsetLBA(), imageEnd, _names, decoder);
        previous = pe.offsetLBA();
        push_back(scratch);
    }
}

size_t Directories::find(uint32_t lba) const {
    size_t low = mystl::partitionPoint(size(), [&](size_t i) { return (*this)[i][0].parentLBA() < lba; });
    return low < size() && (*this)[low][0].parentLBA() == lba ? low : size();
}

void Directories::list(ostream2& os, int mode, bool hostNames, const DirectoryPaths* tree) const {
    for (const Directory& d : *this)
        if (tree == nullptr || !tree->hidden(d[0].parentLBA()))
            d.list(os, mode, hostNames, tree);
}

const DataMark* dataMarkOf(const DirEntry& e) {
    const RecordExtras* x = e.extras();
    if (x == nullptr || e.isDir() || !x->has(RecordExtras::ENCODED) || x->has(RecordExtras::SYMLINK))
        return nullptr;
    return x->data;
}
