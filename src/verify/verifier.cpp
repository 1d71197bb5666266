// The check of an image: its files, its checksum lists and its MD5 tags.
#include "verify/verifier.h"

#include "host/filesys.h"
#include "support/escape.h"
#include "tree/claims.h"
#include "tree/datakey.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {
const uint32_t NONE = UINT32_MAX;
// What one read takes: whole blocks, so that the tags see whole blocks.
const size_t PIECE = size_t(1) << 20;
// The most of the lists' texts held at once, beyond which lists are not read.
const uint64_t MOST_LIST_BYTES = ChecksumList::MOST_BYTES;
// The most zeros that the holes of all files together are hashed as.
const uint64_t MOST_ZEROS = uint64_t(4) << 30;

typedef Verifier::Data Data;
typedef Verifier::PathKey PathKey;

bool byHash(const PathKey& a, const PathKey& b) { return a.hash != b.hash ? a.hash < b.hash : a.file < b.file; }

// Text built into a caller's buffer, cut at its capacity.
class Text {
public:
    Text(char* buffer, size_t capacity) : _p(buffer), _capacity(capacity) {}
    Text& add(const char* s, size_t n) {
        for (size_t i = 0; i < n && _n + 1 < _capacity; ++i)
            _p[_n++] = s[i];
        _p[_n] = 0;
        return *this;
    }
    Text& add(const char* s) { return add(s, mystl::strlen(s)); }
    Text& number(uint64_t u) {
        char digits[24];
        size_t n = 0;
        do {
            digits[n++] = char('0' + u % 10);
            u /= 10;
        } while (u > 0);
        while (n > 0)
            add(&digits[--n], 1);
        return *this;
    }
    size_t length() const { return _n; }

private:
    char* _p;
    size_t _capacity;
    size_t _n = 0;
};

ssize_t readAt(int fd, uint64_t offset, char* buffer, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, buffer + got, n - got, off_t(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += size_t(r);
    }
    return ssize_t(got);
}

char* newPiece() { return static_cast<char*>(::operator new(PIECE)); }

// A list's decoded text, within the room the lists have left.
class TextSink : public DecodedSink {
public:
    TextSink(mystl::vector<char>& text, uint64_t room) : _text(text), _room(room) {}
    bool write(const uint8_t* data, size_t n) override {
        if (n > _room)
            return false;
        _room -= n;
        for (size_t i = 0; i < n; ++i)
            _text.push_back(char(data[i]));
        return true;
    }
    bool zeros(uint64_t n) override {
        if (n > _room)
            return false;
        _room -= n;
        for (uint64_t i = 0; i < n; ++i)
            _text.push_back(0);
        return true;
    }

private:
    mystl::vector<char>& _text;
    uint64_t _room;
};

// Starts a digest of each kind that `kinds` has a bit of.
void startDigests(uint8_t kinds, Digest** running) {
    for (size_t k = 0; k < DIGEST_KINDS; ++k)
        running[k] = (kinds & (1u << k)) ? new Digest(DigestKind(k)) : nullptr;
}

// Feeds n zero bytes (a hole) to each digest that is there.
void feedZeros(Digest** digests, uint64_t n) {
    static const char zeros[1 << 16] = {};
    while (n > 0) {
        size_t step = n < sizeof(zeros) ? size_t(n) : sizeof(zeros);
        for (size_t k = 0; k < DIGEST_KINDS; ++k)
            if (digests[k] != nullptr)
                digests[k]->update(zeros, step);
        n -= step;
    }
}
}  // namespace

// ---------------------------------------------------------------- the results

// Where the results go: lines on a text stream, or the members of a JSON
// object; and how many there were of each kind.
class Verifier::Sink {
public:
    Sink(ostream2& out, JsonWriter* json) : _out(out), _json(json) {}

    // One checked item: its path, "OK", "FAILED" or "not in the image",
    // why, and the list line that named it.
    void result(const char* path, size_t n, const char* status, const char* reason, const char* list, size_t listLength,
                uint32_t line) {
        if (_json == nullptr) {
            writeEscaped(_out, path, n);
            _out << ": " << status;
            if (reason != nullptr) {
                _out << " (";
                writeEscaped(_out, reason);
                _out << ")";
            }
            _out << "\n";
            return;
        }
        _json->beginObject();
        if (path != nullptr) {
            _json->key("path");
            _json->string(path, n);
        }
        _json->key("status");
        _json->string(status);
        if (reason != nullptr) {
            _json->key("reason");
            _json->string(reason);
        }
        if (list != nullptr) {
            _json->key("list");
            _json->string(list, listLength);
            _json->key("line");
            _json->number(line);
        }
        _json->endObject();
    }

    // A list's line that names no file it can be checked against.
    void unusableLine(const char* list, size_t n, uint32_t line, const char* reason) {
        ++unusable;
        if (_json != nullptr) {
            result(nullptr, 0, "FAILED", reason, list, n, line);
            return;
        }
        writeEscaped(_out, list, n);
        _out << " line " << line << ": FAILED (" << reason << ")\n";
    }

    ostream2& _out;
    JsonWriter* _json;
    uint64_t ok = 0, failed = 0, missing = 0, unusable = 0, unreadable = 0, tagsOk = 0, tagsFailed = 0;
};

// ---------------------------------------------------------------- gathering

Verifier::Verifier(const EntryTree& tree, uint64_t volumeBytes, const VerifyOptions& choices)
    : _tree(tree), _volumeBytes(volumeBytes), _choices(choices), _patterns(_choices.includes, _choices.excludes) {}

Verifier::~Verifier() {
    delete _passDecoder;
    for (List& list : _lists)
        delete list.parsed;
    for (Captured& c : _captured)
        delete c.text;
}

// Every plain file of the tree, but those that a directory holds only to
// say how the image was written. A file has a path that a list may name
// when every name on it stays in its directory and the path fits a host's.
void Verifier::gather() {
    // By entry, for directories: whether a path below it may be named.
    mystl::vector<uint8_t> nameable;
    nameable.assign(_tree.size(), 1);
    // Room for every file at once: a vector that grows holds its old
    // storage and its new together.
    size_t files = 0;
    for (uint32_t i = 1; i < _tree.size(); ++i)
        files += _tree[i].kind == EntryKind::FILE ? 1 : 0;
    _files.reserve(files);
    _keys.reserve(files);
    for (uint32_t i = 1; i < _tree.size(); ++i) {
        const Entry& e = _tree[i];
        const Entry& parent = _tree[e.parent];
        bool named = nameable[e.parent] != 0 && e.refusal != Refusal::NO_PATH && isSafeName(e.name, e.nameLength) &&
                     e.pathLength - 1 <= LONGEST_HOST_PATH;
        nameable[i] = named ? 1 : 0;
        if (e.kind == EntryKind::FILE && parent.refusal != Refusal::HIDDEN)
            addFile(i, named);
    }
    mystl::heap_sort(_keys.begin(), _keys.end(), byHash);
    findIdenticalData();
    claimData();
}

void Verifier::addFile(uint32_t entry, bool named) {
    uint32_t index = uint32_t(_files.size());
    _files.push_back(File{entry, NONE, named, false, false});
    char path[LONGEST_HOST_PATH + 1];
    size_t length = pathText(index, path, sizeof(path));
    File& f = _files[index];
    bool patterns = !_choices.includes.empty() || !_choices.excludes.empty();
    f.selected = !patterns || (named && _patterns.selects(path, length));
    if (!named)
        return;
    Fnv1a64 hash;
    for (size_t i = 0; i < length; ++i)
        hash.add(uint8_t(path[i]));
    _keys.push_back(PathKey{hash.value(), index});
    const Entry& e = _tree[entry];
    DigestKind kind;
    if (ChecksumList::isListName(e.name, e.nameLength, kind))
        _lists.push_back(List{index, kind, nullptr, nullptr, {}});
}

// "A/B/NAME" below the root, or 0 when the file has no path a list could
// name: its directory has none, or a name on it would leave its directory.
size_t Verifier::pathText(uint32_t file, char* out, size_t capacity) const {
    if (!_files[file].named)
        return 0;
    size_t n = _tree.pathText(_files[file].entry, out, capacity);
    return n >= capacity ? 0 : n;
}

// The path as messages show it: "/A/B/NAME", control bytes escaped, or
// the block of its directory where it has no path.
void Verifier::dumpPath(ostream2& os, uint32_t file) const {
    char path[LONGEST_HOST_PATH + 1];
    size_t n = pathText(file, path, sizeof(path));
    if (n > 0) {
        os << "/";
        writeEscaped(os, path, n);
        return;
    }
    const Entry& e = _tree[_files[file].entry];
    os << "(the directory at block " << _tree[e.parent].origin << ")/";
    writeEscaped(os, e.name, e.nameLength);
}

// Files whose section lists are equal hold the same data, which is read
// once: a file named a thousand times costs one read. The names of one
// identity are one file, whose sections need no comparing.
void Verifier::findIdenticalData() {
    mystl::vector<DataKey> keys;
    keys.reserve(_files.size());
    for (uint32_t f = 0; f < _files.size(); ++f)
        keys.push_back(dataKeyOf(_tree, _tree[_files[f].entry], f));
    mystl::heap_sort(keys.begin(), keys.end(), byDataKey);
    _data.reserve(_files.size());
    _order.reserve(_files.size());
    for (size_t k = 0; k < keys.size(); ++k) {
        uint32_t f = keys[k].item;
        const Entry& e = _tree[_files[f].entry];
        if (k > 0) {
            const DataKey& a = keys[k - 1];
            const DataKey& b = keys[k];
            const Entry& leader = _tree[_files[_data[_files[a.item].data].file].entry];
            bool equal = sameDataKey(a, b);
            bool oneFile = equal && _tree.identity(e) != 0 && _tree.identity(e) == _tree.identity(leader);
            equal = equal && (oneFile || sameSections(_tree, leader, e));
            if (equal) {
                _files[f].data = _files[a.item].data;
                continue;
            }
        }
        _files[f].data = uint32_t(_data.size());
        _order.push_back(uint32_t(_data.size()));
        _data.push_back(Data{e.firstSection, e.sectionCount, f, 0, State::UNREAD, NONE, 0});
    }
}

// Data that lies past the volume, overlaps other data or itself, or whose
// sections go back in the image is not read: so the check never reads more
// than the image holds, whatever the image claims, and reads it forwards.
// Its files fail.
void Verifier::claimData() {
    DataClaims claims;
    mystl::vector<uint32_t> owners;
    owners.assign(_tree.sectionTotal(), DataClaims::NONE);
    for (uint32_t d = 0; d < _data.size(); ++d)
        for (uint32_t k = 0; k < _data[d].sectionCount; ++k)
            owners[_data[d].firstSection + k] = d;
    claims.reserve(_tree.sectionTotal());
    // A run of zeros claims nothing: it is no data of the image.
    for (uint32_t k = 0; k < _tree.sectionTotal(); ++k) {
        const DataSection& s = _tree.sectionAt(k);
        claims.add(s.isZeros() ? DataClaims::Extent{0, 0, DataClaims::NONE} : DataClaims::Extent{s.start, s.end(), owners[k]});
    }
    claims.index();
    mystl::vector<DataClaims::Request> requests;
    for (uint32_t d = 0; d < _data.size(); ++d) {
        Data& data = _data[d];
        checkSections(data);
        uint64_t length = 0, start = UINT64_MAX;
        for (uint32_t k = 0; k < data.sectionCount; ++k) {
            const DataSection& section = _tree.sectionAt(data.firstSection + k);
            if (section.isZeros() || section.length == 0)
                continue;
            length += section.length;
            start = start < section.start ? start : section.start;
        }
        if (data.state == State::UNREAD && length > 0)
            requests.push_back(DataClaims::Request{start, length, d});
    }
    DataClaims::sortByPreference(requests);
    // Holes are hashed as zeros, which costs time as data does, so they are
    // bounded as the image bounds data.
    uint64_t zeros = 0;
    for (Data& data : _data)
        for (uint32_t k = 0; k < data.sectionCount && data.state == State::UNREAD; ++k) {
            const DataSection& section = _tree.sectionAt(data.firstSection + k);
            if (!section.isZeros())
                continue;
            if (section.length > MOST_ZEROS - zeros)
                data.state = State::TOO_MANY_ZEROS;
            else
                zeros += section.length;
        }
    for (const DataClaims::Request& r : requests) {
        uint32_t other = claims.claim(_data[r.owner].firstSection, _data[r.owner].sectionCount);
        if (other != DataClaims::NONE) {
            _data[r.owner].state = State::OVERLAPS;
            _data[r.owner].other = other;
        }
    }
}

void Verifier::checkSections(Data& data) {
    uint64_t end = 0;
    for (uint32_t k = 0; k < data.sectionCount; ++k) {
        const DataSection& s = _tree.sectionAt(data.firstSection + k);
        if (s.length == 0 || s.isZeros())
            continue;
        if (s.end() > _volumeBytes || s.end() < s.start) {
            data.state = State::PAST_END;
            return;
        }
        if (s.start < end) {
            data.state = State::OUT_OF_ORDER;
            return;
        }
        end = s.end();
    }
}

// The first file whose path is `path`, or NONE.
uint32_t Verifier::findFile(const char* path, size_t length) {
    Fnv1a64 key;
    for (size_t i = 0; i < length; ++i)
        key.add(uint8_t(path[i]));
    uint64_t hash = key.value();
    size_t k = mystl::partitionPoint(_keys.size(), [&](size_t i) { return _keys[i].hash < hash; });
    char candidate[LONGEST_HOST_PATH + 1];
    for (; k < _keys.size() && _keys[k].hash == hash; ++k) {
        size_t n = pathText(_keys[k].file, candidate, sizeof(candidate));
        if (n == length && mystl::strncmp(candidate, path, n) == 0)
            return _keys[k].file;
    }
    return NONE;
}

// ---------------------------------------------------------------- the lists

bool Verifier::isListData(uint32_t data) const { return _captureSlot[data] != NONE; }

// A seekable input gives the lists first, so that each file is hashed only
// with the digests its lists want.
void Verifier::readListsAhead(istream2& s) {
    uint64_t held = 0;
    for (List& list : _lists) {
        const Data& data = _data[_files[list.file].data];
        if (data.state != State::UNREAD) {
            list.unusable = "its data cannot be read";
            continue;
        }
        const DataMark* mark = markOf(data);
        uint64_t length = 0;
        for (uint32_t k = 0; k < data.sectionCount; ++k)
            length += _tree.sectionAt(data.firstSection + k).length;
        if (mark != nullptr)
            length = mark->size;
        if (length > ChecksumList::MOST_BYTES || held + length > MOST_LIST_BYTES) {
            list.unusable = "the list is larger than the 64 MiB that lists may hold in all: it is not read";
            continue;
        }
        held += length;
        mystl::vector<char> text;
        text.reserve(size_t(length));
        if (mark != nullptr) {
            list.unusable = readDecodedList(data, s.descriptor(), s.imageStart(), text);
            if (list.unusable == nullptr)
                parseList(list, text.empty() ? "" : &text[0], text.size());
            continue;
        }
        char* piece = newPiece();
        bool whole = true;
        for (uint32_t k = 0; k < data.sectionCount && whole; ++k) {
            const DataSection& section = _tree.sectionAt(data.firstSection + k);
            for (uint64_t z = 0; section.isZeros() && z < section.length; ++z)
                text.push_back(0);  // within the lists' bound, checked above
            for (uint64_t done = 0; !section.isZeros() && done < section.length && whole;) {
                size_t want = section.length - done < PIECE ? size_t(section.length - done) : PIECE;
                ssize_t got = readAt(s.descriptor(), s.imageStart() + section.start + done, piece, want);
                whole = got == ssize_t(want);
                for (ssize_t i = 0; i < got; ++i)
                    text.push_back(piece[i]);
                done += want;
            }
        }
        ::operator delete(piece);
        if (!whole) {
            list.unusable = "the image ends inside its data";
            continue;
        }
        parseList(list, text.empty() ? "" : &text[0], text.size());
    }
    _listsAhead = true;
    resolveLists();
}

void Verifier::parseList(List& list, const char* text, size_t n) {
    list.parsed = new ChecksumList(list.kind);
    list.parsed->parse(text, n);
}

// Each entry's file: the list's directory and the entry's path make a path
// below the root. Only files the patterns take are checked.
void Verifier::resolveLists() {
    char full[2 * LONGEST_HOST_PATH + 2];
    char listPath[LONGEST_HOST_PATH + 1];
    for (List& list : _lists) {
        if (list.parsed == nullptr)
            continue;
        size_t n = pathText(list.file, listPath, sizeof(listPath));
        size_t directory = n;
        while (directory > 0 && listPath[directory - 1] != '/')
            --directory;
        list.resolved.reserve(list.parsed->size());
        for (size_t i = 0; i < list.parsed->size(); ++i) {
            const ChecksumList::Entry& e = (*list.parsed)[i];
            Text text(full, sizeof(full));
            text.add(listPath, directory).add(list.parsed->pathOf(e), e.pathLength);
            uint32_t file = text.length() <= LONGEST_HOST_PATH ? findFile(full, text.length()) : NONE;
            list.resolved.push_back(file);
            if (file != NONE && _files[file].selected)
                _data[_files[file].data].kinds |= uint8_t(1u << uint8_t(e.kind));
        }
    }
}

// From a pipe the lists come when they come: every file gets the digests
// that the lists' names want.
void Verifier::wantKinds(uint8_t kinds) {
    for (Data& data : _data)
        data.kinds = kinds;
}

void Verifier::allocateDigests() {
    size_t total = 0;
    for (Data& data : _data) {
        data.digests = uint32_t(total);
        for (size_t k = 0; k < DIGEST_KINDS; ++k)
            if (data.kinds & (1u << k))
                total += digestLength(DigestKind(k));
    }
    _digests.assign(total, 0);
}

const uint8_t* Verifier::digestOf(const Data& data, DigestKind kind) const {
    size_t offset = data.digests;
    for (size_t k = 0; k < size_t(kind); ++k)
        if (data.kinds & (1u << k))
            offset += digestLength(DigestKind(k));
    return &_digests[offset];
}

// Keeps what a single pass reads of a list, up to the lists' bound.
void Verifier::captureZeros(uint32_t data, uint64_t n) {
    Captured& c = _captured[_captureSlot[data]];
    if (c.tooLarge || _capturedBytes + n > MOST_LIST_BYTES) {
        c.tooLarge = true;
        return;
    }
    _capturedBytes += n;
    for (uint64_t i = 0; i < n; ++i)
        c.text->push_back(0);
}

void Verifier::capture(uint32_t data, const char* bytes, size_t n) {
    Captured& c = _captured[_captureSlot[data]];
    if (c.tooLarge || _capturedBytes + n > MOST_LIST_BYTES) {
        c.tooLarge = true;
        return;
    }
    _capturedBytes += n;
    for (size_t i = 0; i < n; ++i)
        c.text->push_back(bytes[i]);
}

// ---------------------------------------------------------------- reading

void Verifier::finishData(uint32_t d, Digest** running, State state) {
    Data& data = _data[d];
    data.state = state;
    size_t offset = data.digests;
    for (size_t k = 0; k < DIGEST_KINDS; ++k) {
        if (!(data.kinds & (1u << k)))
            continue;
        if (running[k] != nullptr && state == State::WHOLE)
            running[k]->result(&_digests[offset]);
        offset += digestLength(DigestKind(k));
        delete running[k];
        running[k] = nullptr;
    }
}

namespace {
// A piece of one data's section: pieces of all data never overlap.
struct Piece {
    uint64_t start;
    uint64_t end;
    uint32_t data;
    bool last;  // the data's last piece
    uint64_t zerosBefore;  // of the holes of its file before it
    uint64_t zerosAfter;   // after the last piece
};

bool byStart(const Piece& a, const Piece& b) { return a.start < b.start; }

// The digests a data wants, made when its first byte comes.
struct Running {
    uint32_t data;
    Digest* digests[DIGEST_KINDS];
};
}  // namespace

// ---------------------------------------------------------------- compressed files

// A compressed file's decoded bytes into its running digests and, where a
// pass keeps a list's text, into that too.
class Verifier::DecodedDigests : public DecodedSink {
public:
    DecodedDigests(Verifier& v, uint32_t data, Digest** running, bool capturing)
        : _v(v), _data(data), _running(running), _capturing(capturing) {}
    bool write(const uint8_t* bytes, size_t n) override {
        for (size_t k = 0; k < DIGEST_KINDS; ++k)
            if (_running[k] != nullptr)
                _running[k]->update(bytes, n);
        if (_capturing)
            _v.capture(_data, reinterpret_cast<const char*>(bytes), n);
        return true;
    }
    bool zeros(uint64_t n) override {
        feedZeros(_running, n);
        if (_capturing)
            _v.captureZeros(_data, n);
        return true;
    }

private:
    Verifier& _v;
    uint32_t _data;
    Digest** _running;
    bool _capturing;
};

// A compressed file's place in one pass: its stored bytes, one run of the
// image.
struct Verifier::Coded {
    uint64_t start;
    uint64_t end;
    uint32_t data;
    static bool byStart(const Coded& a, const Coded& b) { return a.start < b.start; }
};

// The stored bytes of a compressed file as one pass meets them: read on
// from the pass's place in whole blocks, which the tags see too, up to the
// end of the file's last block, so that the pass goes on at a block.
class Verifier::PassBytes : public StoredBytes {
public:
    PassBytes(Verifier& v, istream2& s, const Coded& coded, char* buffer)
        : _v(v), _s(s), _start(coded.start), _end(coded.end), _at(coded.start), _given(coded.start), _buffer(buffer) {
        uint64_t blockEnd = (_end + BLOCK_SIZE - 1) / BLOCK_SIZE * BLOCK_SIZE;
        _last = blockEnd < _v._volumeBytes ? blockEnd : _v._volumeBytes;
    }
    uint64_t length() const override { return _end - _start; }
    size_t read(uint8_t* dest, size_t n) override {
        size_t done = 0;
        while (done < n && _given < _end) {
            if (_given == _at && !fill())
                break;
            uint64_t upTo = _at < _end ? _at : _end;
            size_t step = upTo - _given < n - done ? size_t(upTo - _given) : n - done;
            mystl::memcpy(dest + done, _buffer + (_given - _chunkStart), step);
            done += step;
            _given += step;
        }
        return done;
    }
    // Reads on to the end of the last block.
    void finish() {
        while (_at < _last && fill()) {
        }
    }
    uint64_t position() const { return _at; }
    bool ended() const { return _ended; }

private:
    bool fill() {
        if (_at >= _last || _ended)
            return false;
        size_t want = _last - _at < PIECE ? size_t(_last - _at) : PIECE;
        _s.read(_buffer, want);
        size_t got = _s.gcount();
        SessionChecksums& tags = _v._tags;
        if (!tags.complete() && tags.position() * BLOCK_SIZE == _at)
            tags.feed(reinterpret_cast<const uint8_t*>(_buffer), got / BLOCK_SIZE);
        _chunkStart = _at;
        _at += got;
        _ended = got < want;
        return got > 0;
    }

    Verifier& _v;
    istream2& _s;
    uint64_t _start;
    uint64_t _end;
    uint64_t _last;
    uint64_t _at;  // read up to here
    uint64_t _given;  // given to the decoder up to here
    uint64_t _chunkStart = 0;
    char* _buffer;
    bool _ended = false;
};

const DataMark* Verifier::markOf(const Data& data) const { return _tree.encoding(_tree[_files[data.file].entry]); }

// How data that was decoded (or not) stands; the problem is kept for the
// report.
Verifier::State Verifier::decodedState(ZisofsProblem problem, bool readError, bool ended, Data& data) const {
    if (readError)
        return State::READ_ERROR;
    if (problem == ZisofsProblem::NONE)
        return State::WHOLE;
    if (ended)
        return State::ENDS_EARLY;
    data.other = uint32_t(problem);
    return State::UNDECODED;
}

// Returns the stored bytes read. REQUIRES: its stored bytes are one run (storedRun).
uint64_t Verifier::hashDecoded(uint32_t d, int fd, uint64_t start, ZisofsDecoder*& decoder, Digest** running) {
    Data& data = _data[d];
    if (decoder == nullptr)
        decoder = new ZisofsDecoder();
    uint64_t first, end;
    storedRun(data, first, end);
    PreadBytes in(fd, start + first, end - first);
    DecodedDigests out(*this, d, running, false);
    ZisofsProblem problem = decoder->decode(*markOf(data), in, out);
    finishData(d, running, decodedState(problem, in.error() != 0, in.ended(), data));
    return in.bytesRead();
}

// A list stored compressed is read decoded; why it cannot be, as one pass
// would say it, or nullptr.
const char* Verifier::readDecodedList(const Data& data, int fd, uint64_t start, mystl::vector<char>& text) {
    uint64_t first, end;
    if (!storedRun(data, first, end))
        return "its data cannot be read";
    if (_passDecoder == nullptr)
        _passDecoder = new ZisofsDecoder();
    PreadBytes in(fd, start + first, end - first);
    TextSink out(text, MOST_LIST_BYTES);
    ZisofsProblem problem = _passDecoder->decode(*markOf(data), in, out);
    if (problem == ZisofsProblem::NONE && in.error() == 0)
        return nullptr;
    return in.ended() ? "the image ends inside its data" : "its data cannot be read";
}

// Where a compressed file's stored bytes lie: one run of the image (empty
// when nothing is stored), or false when they lie in pieces apart.
bool Verifier::storedRun(const Data& data, uint64_t& start, uint64_t& end) const {
    bool any = false;
    start = end = 0;
    for (uint32_t k = 0; k < data.sectionCount; ++k) {
        const DataSection& section = _tree.sectionAt(data.firstSection + k);
        if (section.isZeros() || section.length == 0)
            continue;
        if (any && section.start != end)
            return false;
        start = any ? start : section.start;
        end = section.end();
        any = true;
    }
    return true;
}

// One pass decodes a compressed file whose stored bytes are one run of the
// image; one stored nowhere is decoded at once, which says what is wrong.
void Verifier::noteCoded(uint32_t d, mystl::vector<Coded>& coded) {
    Data& data = _data[d];
    uint64_t start, end;
    if (!storedRun(data, start, end)) {
        data.state = State::SCATTERED;
        return;
    }
    if (end > start) {
        coded.push_back(Coded{start, end, d});
        return;
    }
    Digest* running[DIGEST_KINDS];
    startDigests(data.kinds, running);
    hashDecoded(d, -1, 0, _passDecoder, running);
}

void Verifier::decodeInPass(istream2& s, const Coded& coded, uint64_t& pos) {
    Data& data = _data[coded.data];
    Digest* running[DIGEST_KINDS];
    startDigests(data.kinds, running);
    if (_passDecoder == nullptr)
        _passDecoder = new ZisofsDecoder();
    char* buffer = newPiece();
    ZisofsProblem problem;
    bool ended;
    try {
        PassBytes in(*this, s, coded, buffer);
        DecodedDigests out(*this, coded.data, running, !_listsAhead && isListData(coded.data));
        problem = _passDecoder->decode(*markOf(data), in, out);
        in.finish();
        pos = in.position();
        ended = in.ended();
    } catch (...) {
        ::operator delete(buffer);
        for (Digest*& digest : running)
            delete digest;
        throw;
    }
    ::operator delete(buffer);
    finishData(coded.data, running, decodedState(problem, false, ended, data));
}

void Verifier::run(istream2& s) {
    gather();
    struct stat st;
    bool seekable = s.seekable() && fstat(s.descriptor(), &st) == 0 && S_ISREG(st.st_mode);
    if (seekable) {
        readListsAhead(s);
    } else {
        uint8_t kinds = 0;
        _captureSlot.assign(_data.size(), NONE);
        for (const List& list : _lists) {
            kinds |= uint8_t(1u << uint8_t(list.kind));
            uint32_t data = _files[list.file].data;
            if (_captureSlot[data] == NONE) {
                _captureSlot[data] = uint32_t(_captured.size());
                _captured.push_back(Captured{new mystl::vector<char>, false});
            }
        }
        wantKinds(kinds);
    }
    allocateDigests();
    if (_choices.progress != nullptr) {
        _choices.progress->totalBytes(_volumeBytes);
        _choices.progress->totalFiles(_order.size());
    }
    if (seekable && _choices.jobs > 1)
        readOnThreads(s);
    else
        readInOnePass(s);
    if (!_listsAhead) {
        for (List& list : _lists) {
            uint32_t data = _files[list.file].data;
            if (_data[data].state != State::WHOLE) {
                list.unusable = _data[data].state == State::ENDS_EARLY ? "the image ends inside its data"
                                                                       : "its data cannot be read";
                continue;
            }
            const Captured& c = _captured[_captureSlot[data]];
            if (c.tooLarge)
                list.unusable = "the list is larger than the 64 MiB that lists may hold in all: it is not read";
            else
                parseList(list, c.text->empty() ? "" : &(*c.text)[0], c.text->size());
        }
        resolveLists();
    }
}

// The image's blocks in order from the first, once: the tags see every
// block up to the session's tag, each file its data as it passes, so a pipe
// is read forwards. Files whose data comes before the lists that name them
// keep their digests until the lists are known.
void Verifier::readInOnePass(istream2& s) {
    mystl::vector<Piece> pieces;
    mystl::vector<Coded> coded;
    for (uint32_t d = 0; d < _data.size(); ++d) {
        Data& data = _data[d];
        if (data.state != State::UNREAD)
            continue;
        if (markOf(data) != nullptr) {
            noteCoded(d, coded);
            continue;
        }
        size_t before = pieces.size();
        uint64_t zeros = 0;
        for (uint32_t k = 0; k < data.sectionCount; ++k) {
            const DataSection& section = _tree.sectionAt(data.firstSection + k);
            if (section.isZeros()) {
                zeros += section.length;
            } else if (section.length > 0) {
                pieces.push_back(Piece{section.start, section.end(), d, false, zeros, 0});
                zeros = 0;
            }
        }
        if (pieces.size() == before) {
            Digest* running[DIGEST_KINDS];
            startDigests(data.kinds, running);
            feedZeros(running, zeros);
            if (!_listsAhead && isListData(d))
                captureZeros(d, zeros);
            finishData(d, running, State::WHOLE);
        } else {
            pieces[pieces.size() - 1].last = true;
            pieces[pieces.size() - 1].zerosAfter = zeros;
        }
    }
    mystl::make_heap(pieces.begin(), pieces.end(), byStart);
    mystl::sort_heap(pieces.begin(), pieces.end(), byStart);
    mystl::heap_sort(coded.begin(), coded.end(), Coded::byStart);

    if (!s.reachable(0))
        throw Failure("The image's first blocks are no longer held, so --verify cannot read them");
    s.ignore(-int64_t(s.tellg()), 10);
    mystl::vector<Running> running;
    char* buffer = newPiece();
    uint64_t pos = 0;
    size_t next = 0;  // the first piece not yet whole
    size_t nextCoded = 0;
    uint64_t filesDone = 0;
    try {
        while (pos < _volumeBytes && !stopped()) {
            // A compressed file that a read passed into was not met whole.
            while (nextCoded < coded.size() && coded[nextCoded].start < pos)
                ++nextCoded;
            if (_tags.complete() && next == pieces.size() && nextCoded == coded.size())
                break;
            // Where neither the tags nor a file want the bytes, they are passed over.
            uint64_t wanted = next < pieces.size() ? pieces[next].start : UINT64_MAX;
            if (nextCoded < coded.size() && coded[nextCoded].start < wanted)
                wanted = coded[nextCoded].start;
            if (_tags.complete() && wanted > pos) {
                s.ignore(int64_t(wanted - pos), 10);
                pos = wanted;
            }
            if (nextCoded < coded.size() && coded[nextCoded].start == pos) {
                decodeInPass(s, coded[nextCoded++], pos);
                ++filesDone;
                continue;
            }
            uint64_t left = _volumeBytes - pos;
            size_t want = left < PIECE ? size_t(left) : PIECE;
            // The read stops where a compressed file starts, which is decoded from there.
            if (nextCoded < coded.size() && coded[nextCoded].start - pos < want)
                want = size_t(coded[nextCoded].start - pos);
            s.read(buffer, want);
            size_t got = s.gcount();
            if (!_tags.complete() && _tags.position() * BLOCK_SIZE == pos)
                _tags.feed(reinterpret_cast<const uint8_t*>(buffer), got / BLOCK_SIZE);
            uint64_t end = pos + got;
            for (size_t q = next; q < pieces.size() && pieces[q].start < end; ++q) {
                const Piece& p = pieces[q];
                uint64_t from = p.start > pos ? p.start : pos;
                uint64_t to = p.end < end ? p.end : end;
                if (from >= to)
                    continue;
                Running* r = nullptr;
                for (Running& k : running)
                    if (k.data == p.data)
                        r = &k;
                if (r == nullptr) {
                    running.push_back(Running{p.data, {}});
                    r = &running[running.size() - 1];
                    startDigests(_data[p.data].kinds, r->digests);
                }
                if (from == p.start && p.zerosBefore > 0) {
                    feedZeros(r->digests, p.zerosBefore);
                    if (!_listsAhead && isListData(p.data))
                        captureZeros(p.data, p.zerosBefore);
                }
                for (size_t k = 0; k < DIGEST_KINDS; ++k)
                    if (r->digests[k] != nullptr)
                        r->digests[k]->update(buffer + (from - pos), size_t(to - from));
                if (!_listsAhead && isListData(p.data))
                    capture(p.data, buffer + (from - pos), size_t(to - from));
                if (to == p.end && p.last) {
                    feedZeros(r->digests, p.zerosAfter);
                    if (!_listsAhead && isListData(p.data))
                        captureZeros(p.data, p.zerosAfter);
                    finishData(p.data, r->digests, State::WHOLE);
                    *r = running[running.size() - 1];
                    running.pop_back();
                    ++filesDone;
                }
            }
            while (next < pieces.size() && pieces[next].end <= end)
                ++next;
            pos = end;
            if (_choices.progress != nullptr)
                _choices.progress->update(pos, filesDone);
            if (got < want)
                break;
        }
    } catch (...) {
        for (Running& r : running)
            for (Digest* d : r.digests)
                delete d;
        ::operator delete(buffer);
        throw;
    }
    ::operator delete(buffer);
    for (Running& r : running)
        finishData(r.data, r.digests, State::ENDS_EARLY);
    for (size_t q = next; q < pieces.size(); ++q)
        if (_data[pieces[q].data].state == State::UNREAD)
            _data[pieces[q].data].state = State::ENDS_EARLY;
    _tags.finish();
}

// ---------------------------------------------------------------- threads

// From a seekable input the files are hashed on threads, each taking the
// next data in the image's order and reading it with pread; the tags'
// stream of blocks runs beside them on a thread of its own, and stops as
// soon as it has met every tag (at once, for an image without them).
class VerifyWorkers {
public:
    VerifyWorkers(Verifier& v, int fd, uint64_t start) : _v(v), _fd(fd), _start(start) {
        pthread_mutex_init(&_lock, nullptr);
        pthread_cond_init(&_done, nullptr);
    }
    ~VerifyWorkers() {
        pthread_cond_destroy(&_done);
        pthread_mutex_destroy(&_lock);
    }

    void run(unsigned threads) {
        uint64_t total = 0;
        for (const Data& data : _v._data)
            for (uint32_t k = 0; k < data.sectionCount; ++k)
                total += data.state == Verifier::State::UNREAD && !_v._tree.sectionAt(data.firstSection + k).isZeros()
                             ? _v._tree.sectionAt(data.firstSection + k).length
                             : 0;
        if (_v._choices.progress != nullptr)
            _v._choices.progress->totalBytes(total);
        mystl::vector<pthread_t> started;
        pthread_t t;
        // Each thread is counted before it starts, as it may be done before
        // this thread would count it.
        countWorking(1);
        if (pthread_create(&t, nullptr, streaming, this) != 0)
            throw Failure("Cannot start a thread for --verify");
        started.push_back(t);
        for (unsigned i = 0; i < threads; ++i) {
            countWorking(1);
            if (pthread_create(&t, nullptr, hashing, this) != 0) {
                countWorking(-1);
                break;
            }
            started.push_back(t);
        }
        // Where no hashing thread could start, this one hashes.
        if (started.size() == 1) {
            countWorking(1);
            hashAll();
        }
        pthread_mutex_lock(&_lock);
        while (_working > 0) {
            struct timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += 100 * 1000 * 1000;
            if (until.tv_nsec >= 1000 * 1000 * 1000) {
                until.tv_nsec -= 1000 * 1000 * 1000;
                ++until.tv_sec;
            }
            pthread_cond_timedwait(&_done, &_lock, &until);
            uint64_t bytes = _bytes, files = _files;
            pthread_mutex_unlock(&_lock);
            if (_v._choices.progress != nullptr)
                _v._choices.progress->update(bytes, files);
            pthread_mutex_lock(&_lock);
        }
        pthread_mutex_unlock(&_lock);
        for (pthread_t& s : started)
            pthread_join(s, nullptr);
    }

private:
    static void* hashing(void* self) {
        static_cast<VerifyWorkers*>(self)->hashAll();
        return nullptr;
    }
    static void* streaming(void* self) {
        static_cast<VerifyWorkers*>(self)->stream();
        return nullptr;
    }

    void hashAll() {
        char* buffer = newPiece();
        ZisofsDecoder* decoder = nullptr;
        for (;;) {
            pthread_mutex_lock(&_lock);
            if (_next == _v._order.size() || _v.stopped())
                break;
            uint32_t d = _v._order[_next++];
            pthread_mutex_unlock(&_lock);
            uint64_t length = hash(d, buffer, decoder);
            pthread_mutex_lock(&_lock);
            _bytes += length;
            ++_files;
            pthread_mutex_unlock(&_lock);
        }
        --_working;
        pthread_cond_signal(&_done);
        pthread_mutex_unlock(&_lock);
        ::operator delete(buffer);
        delete decoder;
    }

    // Returns the bytes read.
    uint64_t hash(uint32_t d, char* buffer, ZisofsDecoder*& decoder) {
        Data& data = _v._data[d];
        if (data.state != Verifier::State::UNREAD)
            return 0;
        Digest* running[DIGEST_KINDS];
        startDigests(data.kinds, running);
        uint64_t start, end;
        if (_v.markOf(data) != nullptr && !_v.storedRun(data, start, end)) {
            _v.finishData(d, running, Verifier::State::SCATTERED);
            return 0;
        }
        if (_v.markOf(data) != nullptr)
            return _v.hashDecoded(d, _fd, _start, decoder, running);
        Verifier::State state = Verifier::State::WHOLE;
        uint64_t read = 0;
        for (uint32_t k = 0; k < data.sectionCount && state == Verifier::State::WHOLE; ++k) {
            const DataSection& section = _v._tree.sectionAt(data.firstSection + k);
            if (section.isZeros()) {
                feedZeros(running, section.length);
                continue;
            }
            for (uint64_t done = 0; done < section.length;) {
                if (_v.stopped()) {
                    state = Verifier::State::UNREAD;
                    break;
                }
                size_t want = section.length - done < PIECE ? size_t(section.length - done) : PIECE;
                ssize_t got = readAt(_fd, _start + section.start + done, buffer, want);
                if (got < 0) {
                    state = Verifier::State::READ_ERROR;
                    break;
                }
                for (Digest* digest : running)
                    if (digest != nullptr)
                        digest->update(buffer, size_t(got));
                read += uint64_t(got);
                if (size_t(got) < want) {
                    state = Verifier::State::ENDS_EARLY;
                    break;
                }
                done += want;
            }
        }
        _v.finishData(d, running, state);
        return read;
    }

    void stream() {
        char* buffer = newPiece();
        SessionChecksums& tags = _v._tags;
        while (!tags.complete() && !_v.stopped()) {
            uint64_t pos = tags.position() * BLOCK_SIZE;
            if (pos >= _v._volumeBytes)
                break;
            uint64_t left = _v._volumeBytes - pos;
            size_t want = left < PIECE ? size_t(left) : PIECE;
            ssize_t got = readAt(_fd, _start + pos, buffer, want);
            if (got > 0)
                tags.feed(reinterpret_cast<const uint8_t*>(buffer), size_t(got) / BLOCK_SIZE);
            if (got < ssize_t(want))
                break;
        }
        tags.finish();
        ::operator delete(buffer);
        pthread_mutex_lock(&_lock);
        --_working;
        pthread_cond_signal(&_done);
        pthread_mutex_unlock(&_lock);
    }

    void countWorking(int change) {
        pthread_mutex_lock(&_lock);
        _working += change;
        pthread_mutex_unlock(&_lock);
    }

    Verifier& _v;
    int _fd;
    uint64_t _start;
    pthread_mutex_t _lock;
    pthread_cond_t _done;
    size_t _next = 0;
    unsigned _working = 0;
    uint64_t _bytes = 0;
    uint64_t _files = 0;
};

void Verifier::stop() { _stop.raise(); }

void Verifier::readOnThreads(istream2& s) {
    VerifyWorkers workers(*this, s.descriptor(), s.imageStart());
    workers.run(_choices.jobs);
}

// ---------------------------------------------------------------- the report

const char* Verifier::stateReason(const Data& data, char* buffer, size_t capacity) {
    switch (data.state) {
    case State::ENDS_EARLY: return "the image ends inside its data";
    case State::PAST_END: return "its data lies past the end of the volume";
    case State::OUT_OF_ORDER: return "its sections go back in the image";
    case State::READ_ERROR: return "its data cannot be read from the input";
    case State::TOO_MANY_ZEROS: return "its holes pass the 4 GiB of zeros that the check hashes for all files";
    case State::UNREAD: return "its data was not read";
    case State::SCATTERED: return "its compressed data lies in pieces apart, which the check does not decode";
    case State::UNDECODED: {
        Text text(buffer, capacity);
        text.add("its data cannot be decoded: ").add(describe(ZisofsProblem(data.other)));
        return buffer;
    }
    case State::WHOLE: return nullptr;
    case State::OVERLAPS: break;
    }
    uint32_t other = _data[data.other].file;
    if (other == data.file)
        return "its data overlaps itself";
    char path[LONGEST_HOST_PATH + 1];
    size_t n = pathText(other, path, sizeof(path));
    Text text(buffer, capacity);
    text.add("its data overlaps that of /").add(path, n);
    return buffer;
}

int Verifier::report(ostream2& out, JsonWriter* json) {
    Sink sink(out, json);
    if (json != nullptr) {
        json->beginObject();
        json->key("results");
        json->beginArray();
    }
    for (const List& list : _lists)
        reportList(sink, list);
    uint64_t selected = 0;
    for (const File& file : _files)
        selected += file.selected ? 1 : 0;
    char path[LONGEST_HOST_PATH + 2];
    char reason[LONGEST_HOST_PATH + 64];
    for (uint32_t f = 0; f < _files.size(); ++f) {
        const File& file = _files[f];
        const Data& data = _data[file.data];
        if (!file.selected || file.reported || data.state == State::WHOLE)
            continue;
        ++sink.unreadable;
        path[0] = '/';
        size_t n = pathText(f, path + 1, sizeof(path) - 1);
        const char* why = stateReason(data, reason, sizeof(reason));
        if (n > 0) {
            sink.result(path, n + 1, "FAILED", why, nullptr, 0, 0);
        } else if (json == nullptr) {
            dumpPath(out, f);
            out << ": FAILED (" << why << ")\n";
        } else {
            const Entry& e = _tree[file.entry];
            sink.result(e.name, e.nameLength, "FAILED", why, nullptr, 0, 0);
        }
    }
    if (json != nullptr) {
        json->endArray();
        json->key("tags");
        json->beginArray();
    }
    for (const SessionChecksums::Result& r : _tags.results()) {
        (r.ok ? sink.tagsOk : sink.tagsFailed)++;
        if (json == nullptr) {
            out << "checksum tag of the " << tagKindName(r.kind) << " at block " << r.block << ": "
                << (r.ok ? "OK" : "FAILED");
            if (!r.ok)
                out << " (" << r.reason << ")";
            out << "\n";
            continue;
        }
        json->beginObject();
        json->key("tag");
        json->string(tagKindName(r.kind));
        json->key("block");
        json->number(r.block);
        json->key("status");
        json->string(r.ok ? "OK" : "FAILED");
        if (!r.ok) {
            json->key("reason");
            json->string(r.reason);
        }
        json->endObject();
    }
    uint64_t notWhole = sink.failed + sink.missing + sink.unusable + sink.unreadable + sink.tagsFailed;
    _missing = sink.missing;
    _found = sink.ok + sink.failed;
    if (json != nullptr) {
        json->endArray();
        static const char* const names[] = {"files",           "files_not_whole", "checksums_ok",
                                            "checksums_failed", "not_in_the_image", "list_lines_unusable",
                                            "tags_ok",          "tags_failed"};
        uint64_t counts[] = {selected, sink.unreadable, sink.ok, sink.failed, sink.missing, sink.unusable,
                             sink.tagsOk, sink.tagsFailed};
        for (size_t i = 0; i < sizeof(counts) / sizeof(counts[0]); ++i) {
            json->key(names[i]);
            json->number(counts[i]);
        }
        json->key("whole");
        json->boolean(notWhole == 0);
        json->endObject();
    } else {
        out << selected << " files read (" << sink.unreadable << " not whole), " << sink.ok
            << " checksums OK, " << sink.failed << " FAILED, " << sink.missing << " not in the image, "
            << sink.unusable << " list lines unusable, " << sink.tagsOk << " tags OK, " << sink.tagsFailed
            << " tags FAILED\n";
    }
    return notWhole > UINT32_MAX / 2 ? int(UINT32_MAX / 2) : int(notWhole);
}

// The list's lines in order: each entry's result, or why the line names no file.
void Verifier::reportList(Sink& sink, const List& list) {
    char listPath[LONGEST_HOST_PATH + 2];
    listPath[0] = '/';
    size_t n = pathText(list.file, listPath + 1, sizeof(listPath) - 1) + 1;
    if (!_files[list.file].selected && list.parsed == nullptr)
        return;
    if (list.parsed == nullptr) {
        _files[list.file].reported = true;
        ++sink.failed;
        sink.result(listPath, n, "FAILED", list.unusable, nullptr, 0, 0);
        return;
    }
    const ChecksumList& parsed = *list.parsed;
    const mystl::vector<ChecksumList::Problem>& problems = parsed.problems();
    size_t p = 0;
    for (size_t i = 0; i <= parsed.size(); ++i) {
        uint32_t line = i < parsed.size() ? parsed[i].line : UINT32_MAX;
        for (; p < problems.size() && problems[p].line < line; ++p)
            sink.unusableLine(listPath, n, problems[p].line, problems[p].reason);
        if (i < parsed.size())
            reportEntry(sink, list, parsed[i], list.resolved[i]);
    }
}

void Verifier::reportEntry(Sink& sink, const List& list, const ChecksumList::Entry& e, uint32_t file) {
    const ChecksumList& parsed = *list.parsed;
    char listPath[LONGEST_HOST_PATH + 2];
    listPath[0] = '/';
    size_t listLength = pathText(list.file, listPath + 1, sizeof(listPath) - 1) + 1;
    char full[2 * LONGEST_HOST_PATH + 3];
    size_t directory = listLength;
    while (directory > 1 && listPath[directory - 1] != '/')
        --directory;
    Text text(full, sizeof(full));
    text.add(listPath, directory).add(parsed.pathOf(e), e.pathLength);
    if (file == NONE) {
        bool patterns = !_choices.includes.empty() || !_choices.excludes.empty();
        if (patterns && (text.length() - 1 > LONGEST_HOST_PATH || !_patterns.selects(full + 1, text.length() - 1)))
            return;
        ++sink.missing;
        sink.result(full, text.length(), "not in the image", nullptr, listPath, listLength, e.line);
        return;
    }
    if (!_files[file].selected)
        return;
    _files[file].reported = true;
    const Data& data = _data[_files[file].data];
    char reason[2 * LONGEST_HOST_PATH + 64];
    if (data.state != State::WHOLE) {
        ++sink.failed;
        sink.result(full, text.length(), "FAILED", stateReason(data, reason, sizeof(reason)), listPath, listLength,
                    e.line);
        return;
    }
    const uint8_t* actual = digestOf(data, e.kind);
    const uint8_t* listed = parsed.digestOf(e);
    bool same = true;
    for (size_t i = 0; i < digestLength(e.kind); ++i)
        same = same && actual[i] == listed[i];
    if (same) {
        ++sink.ok;
        sink.result(full, text.length(), "OK", nullptr, listPath, listLength, e.line);
        return;
    }
    ++sink.failed;
    Text why(reason, sizeof(reason));
    why.add("its ").add(digestName(e.kind)).add(" is not the one on line ").number(e.line).add(" of ");
    why.add(listPath, listLength);
    sink.result(full, text.length(), "FAILED", reason, listPath, listLength, e.line);
}
