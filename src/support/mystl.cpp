// Support library: strings, byte routines and the streams.
#include "support/mystl.h"

#include "support/keep.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------- string2

namespace {
size_t capped(size_t n) { return n < string2::MAX_LENGTH ? n : string2::MAX_LENGTH; }
}  // namespace

string2::string2() { Util2().memset(_s, 0, CAPACITY); }

string2::string2(const char* s) {
    Util2().memset(_s, 0, CAPACITY);
    Util2().strncpy(_s, s, MAX_LENGTH);
}

string2::string2(const char* s, size_t n) {
    Util2().memset(_s, 0, CAPACITY);
    Util2().strncpy(_s, s, capped(n));
}

string2::string2(const char* s1, const char* s2) {
    Util2().memset(_s, 0, CAPACITY);
    if (s2 > s1)
        Util2().strncpy(_s, s1, capped(size_t(s2 - s1)));
}

string2::string2(size_t n, char c) {
    Util2().memset(_s, 0, CAPACITY);
    Util2().memset(_s, c, capped(n));
}

size_t string2::length() const { return Util2().strlen(_s); }

// ---------------------------------------------------------------- Failure

// A cut never starts inside a UTF-8 sequence.
Failure::Failure(const char* text, const char* subject, const char* reason) {
    const char* const mark = "...";
    Util2 u;
    size_t fixed = u.strlen(text) + 1 + 2 + u.strlen(reason);
    size_t room = fixed < string2::MAX_LENGTH ? string2::MAX_LENGTH - fixed : 0;
    size_t length = u.strlen(subject);
    ostringstream2 os;
    os << text << "\n";
    if (length > room) {
        size_t keep = room > u.strlen(mark) ? room - u.strlen(mark) : 0;
        while (keep > 0 && (static_cast<unsigned char>(subject[length - keep]) & 0xC0) == 0x80)
            --keep;
        os << mark;
        os.write(subject + length - keep, keep);
    } else {
        os << subject;
    }
    os << ": " << reason;
    _text = os.str();
}

// ---------------------------------------------------------------- Util2

void* Util2::memcpy(void* dest, const void* src, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dest);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    for (size_t i = 0; i < n; ++i)
        d[i] = s[i];
    return dest;
}

void* Util2::memset(void* s, int c, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(s);
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<unsigned char>(c);
    return s;
}

char* Util2::strcpy(char* dest, const char* src) {
    size_t i = 0;
    for (; src[i] != 0; ++i)
        dest[i] = src[i];
    dest[i] = 0;
    return dest;
}

char* Util2::strncpy(char* dest, const char* src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i] != 0; ++i)
        dest[i] = src[i];
    for (; i < n; ++i)
        dest[i] = 0;
    return dest;
}

size_t Util2::strlen(const char* s) {
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

int Util2::strcmp(const char* s1, const char* s2) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(s1);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s2);
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return int(*a) - int(*b);
}

int Util2::strncmp(const char* s1, const char* s2, size_t n) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(s1);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s2);
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0)
            return 0;
    }
    return 0;
}

namespace {
bool isDelimiter(char c, const char* delimiters, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (delimiters[i] == c)
            return true;
    return false;
}
}  // namespace

char* Util2::strtok(char* str, const char* delimiters) {
    static char* sp = nullptr;
    size_t count = strlen(delimiters);
    if (count == 0)
        ::puts("delimiters are empty");
    if (sp == nullptr) {
        if (str == nullptr)
            return nullptr;
        sp = str;
    }
    while (*sp != 0 && isDelimiter(*sp, delimiters, count))
        ++sp;
    if (*sp == 0) {
        sp = nullptr;
        return nullptr;
    }
    char* token = sp;
    while (*sp != 0 && !isDelimiter(*sp, delimiters, count))
        ++sp;
    if (*sp != 0)
        *sp++ = 0;
    return token;
}

int Util2::islower(int c) { return c >= 'a' && c <= 'z' ? 1 : 0; }

int Util2::toupper(int c) { return islower(c) ? c - 32 : c; }

// ---------------------------------------------------------------- istream2

namespace {
const size_t INPUT_BUFFER = 1 << 16;
const size_t BULK_PIECE = 1 << 20;

size_t smaller(uint64_t a, uint64_t b) { return size_t(a < b ? a : b); }

[[noreturn]] void readFailure(const char* name, int err) {
    throw Failure("Cannot read the image", name, strerror(err));
}

[[noreturn]] void needsSeekableInput(uint64_t target) {
    ostringstream2 text;
    text << "The image needs a seekable input (-f): it refers back to byte " << target;
    throw Failure(text.str());
}

ssize_t retryingRead(int fd, char* dest, size_t n) {
    ssize_t got;
    do
        got = ::read(fd, dest, n);
    while (got < 0 && errno == EINTR);
    return got;
}

bool writeAll(int fd, const char* s, size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd, s, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        s += put;
        n -= size_t(put);
    }
    return true;
}

// REQUIRES: result != KeepStore::Result::Done
[[noreturn]] void keepFailure(KeepStore::Result result, uint64_t limit, int err) {
    if (result == KeepStore::Result::OverLimit) {
        ostringstream2 text;
        text << "The image's metadata lies more than " << limit
             << " bytes into it, more than a pipe may keep: raise the bound with --pipe-keep=SIZE,"
                " or read the image with -f, which needs no keep";
        throw Failure(text.str());
    }
    if (result == KeepStore::Result::NoMemory)
        throw std::bad_alloc();
    // The second line names the temporary file's directory.
    const char* where = temporaryDirectory();
    if (result == KeepStore::Result::NoTemporaryFile)
        throw Failure("Cannot create a temporary file to keep the image's metadata", where, strerror(err));
    if (result == KeepStore::Result::WriteFailed)
        throw Failure("Cannot keep the image's metadata in a temporary file (is the disk full?)", where,
                      strerror(err));
    throw Failure("Cannot read back the image's metadata from the temporary file", where, strerror(err));
}
}  // namespace

istream2::istream2()
    : _fp(nullptr), _lastRead(0), _eof(false), _buf(nullptr), _bulk(nullptr), _keepLimit(UINT64_MAX), _kept(nullptr) {
    reset();
}

istream2::istream2(FILE* fp) : istream2() { _fp = fp; }

istream2::~istream2() {
    delete[] _buf;
    free(_bulk);
    delete _kept;
}

void istream2::bind(FILE* fp) {
    _fp = fp;
    reset();
}

void istream2::reset() {
    _lastRead = 0;
    _eof = false;
    _kind = Kind::Unknown;
    _base = 0;
    _bufStart = 0;
    _bufLen = 0;
    _pos = 0;
    _head = 0;
    _retaining = false;
    _splice = true;
    dropKept();
}

void istream2::classify() {
    if (_kind != Kind::Unknown)
        return;
    if (_buf == nullptr)
        _buf = new char[INPUT_BUFFER];
    struct stat st;
    int fd = _fp ? fileno(_fp) : -1;
    off_t at = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
    bool known = fd >= 0 && fstat(fd, &st) == 0;
    if (known && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) && at >= 0) {
        _kind = Kind::Seekable;
        _base = uint64_t(at);
    } else {
        _kind = Kind::Sequential;
        // A larger pipe lets the writer hand over more at a time.
        if (known && S_ISFIFO(st.st_mode))
            fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    }
}

bool istream2::seekable() {
    classify();
    return _kind == Kind::Seekable;
}

size_t istream2::available() const {
    if (_pos < _bufStart || _pos >= _bufStart + _bufLen)
        return 0;
    return size_t(_bufStart + _bufLen - _pos);
}

bool istream2::fill() {
    if (available() > 0)
        return true;
    classify();
    if (_fp == nullptr)
        return false;
    if (_kind == Kind::Seekable)
        fillSeekable();
    else
        fillSequential();
    return available() > 0;
}

void istream2::fillSeekable() {
    ssize_t got;
    do
        got = pread(fileno(_fp), _buf, INPUT_BUFFER, off_t(_base + _pos));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        readFailure(_name, errno);
    _bufStart = _pos;
    _bufLen = size_t(got);
}

void istream2::fillSequential() {
    if (_pos < _head) {
        if (_kept == nullptr || !_kept->holds(_pos))
            needsSeekableInput(_pos);
        KeepStore::Result result = _kept->copy(_pos, _buf, INPUT_BUFFER, _bufLen);
        if (result != KeepStore::Result::Done)
            keepFailure(result, _keepLimit, _kept->error());
        _bufStart = _pos;
        return;
    }
    discardTo(_pos);
    _bufLen = pullFromSource(_buf, INPUT_BUFFER);
    _bufStart = _head - _bufLen;
}

// Once the reading has passed all it kept, nothing can move back into it.
void istream2::dropKept() {
    delete _kept;
    _kept = nullptr;
}

// While keeping, no more is read than may be kept, so that the limit is
// passed only when a byte beyond it is needed; at the limit one byte is read,
// which tells whether the input goes on at all. Once the reading goes past
// what was kept, nothing can go back into it, by whatever way the bytes are
// read (into the look-ahead, straight into the caller's memory, or spliced).
size_t istream2::pullFromSource(char* dest, size_t n) {
    if (_retaining)
        n = smaller(n, _kept->room() > 0 ? _kept->room() : 1);
    else
        dropKept();
    ssize_t got = retryingRead(fileno(_fp), dest, n);
    if (got < 0)
        readFailure(_name, errno);
    if (_retaining && got > 0)
        keep(dest, size_t(got));
    if (_tap != nullptr && got > 0)
        _tap->take(dest, size_t(got));
    _head += uint64_t(got);
    return size_t(got);
}

void istream2::keep(const char* s, size_t n) {
    KeepStore::Result result = _kept->append(s, n);
    if (result != KeepStore::Result::Done)
        keepFailure(result, _keepLimit, _kept->error());
}

void istream2::discardTo(uint64_t target) {
    while (_head < target) {
        _bufLen = 0;
        if (pullFromSource(_buf, smaller(INPUT_BUFFER, target - _head)) == 0)
            return;
    }
    _bufLen = 0;
}

// Large reads go straight from the source into the caller's memory; small
// ones are served from the look-ahead buffer.
void istream2::read(char* s, size_t length) {
    size_t done = 0;
    while (done < length) {
        if (available() == 0 && length - done >= INPUT_BUFFER && readsDirectly()) {
            size_t got = readDirect(s + done, length - done);
            if (got == 0)
                break;
            done += got;
            continue;
        }
        if (!fill())
            break;
        size_t n = smaller(available(), length - done);
        ::memcpy(s + done, _buf + (_pos - _bufStart), n);
        _pos += n;
        done += n;
    }
    _lastRead = done;
    _eof = done < length;
}

bool istream2::readsDirectly() {
    classify();
    return _fp != nullptr && (_kind == Kind::Seekable || _pos >= _head);
}

size_t istream2::readDirect(char* dest, size_t n) {
    if (_kind == Kind::Sequential) {
        discardTo(_pos);
        if (_head < _pos)
            return 0;
        size_t got = pullFromSource(dest, n);
        _pos += got;
        return got;
    }
    ssize_t got;
    do
        got = pread(fileno(_fp), dest, n, off_t(_base + _pos));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        readFailure(_name, errno);
    _pos += uint64_t(got);
    return size_t(got);
}

void istream2::getline(char* dest, size_t size) {
    size_t stored = 0;
    while (true) {
        int c = peek();
        if (c < 0) {
            _eof = true;
            break;
        }
        ++_pos;
        if (c == '\n')
            break;
        if (stored + 1 < size)
            dest[stored++] = char(c);
    }
    if (size > 0)
        dest[stored] = 0;
}

int istream2::peek() {
    if (!fill())
        return -1;
    return static_cast<unsigned char>(_buf[_pos - _bufStart]);
}

// Of what a pipe has passed, only the kept bytes can be gone back to. The
// look-ahead buffer holds more or less of it as the pipe happened to hand
// the bytes over, and no result may hang on that.
bool istream2::reachable(uint64_t pos) {
    classify();
    if (_kind == Kind::Seekable || pos >= _head)
        return true;
    bool ahead = pos >= _pos && pos >= _bufStart && pos < _bufStart + _bufLen;
    return ahead || (_kept != nullptr && _kept->holds(pos));
}

// The kept bytes, the look-ahead ahead of the reading and what the input
// has not given yet each serve a stretch; the range must be covered by them
// end to end.
bool istream2::reachable(uint64_t pos, uint64_t length) {
    uint64_t end = pos + length;
    for (int stretches = 0; pos < end && stretches < 3; ++stretches) {
        if (!reachable(pos))
            return false;
        if (_kind == Kind::Seekable || pos >= _head)
            return true;
        bool kept = _kept != nullptr && _kept->holds(pos);
        pos = kept ? _kept->end() : _bufStart + _bufLen;
    }
    return pos >= end;
}

istream2& istream2::ignore(int64_t n, int) {
    if (n < 0 && uint64_t(-n) > _pos)
        throw Failure("A move before the start of the image was asked for");
    uint64_t target = _pos + uint64_t(n);
    if (n < 0 && !reachable(target))
        needsSeekableInput(target);
    _pos = target;
    return *this;
}

void istream2::retain(bool on) {
    classify();
    if (_kind != Kind::Sequential || on == _retaining)
        return;
    _retaining = on;
    if (on && _kept == nullptr)
        _kept = new KeepStore(_head, _keepLimit);
}

void istream2::keepLimit(uint64_t bytes) {
    _keepLimit = bytes;
    if (_kept != nullptr)
        _kept->limit(bytes);
}

void istream2::drain() {
    classify();
    if (_fp == nullptr || _kind != Kind::Sequential)
        return;
    _retaining = false;
    dropKept();
    _bufLen = 0;
    ssize_t got;
    while ((got = retryingRead(fileno(_fp), _buf, INPUT_BUFFER)) > 0) {
        if (_tap != nullptr)
            _tap->take(_buf, size_t(got));
        _head += uint64_t(got);
    }
    _pos = _head;
}

// The bytes taken before are handed over first, from what was kept of them.
void istream2::tap(StreamTap* t) {
    classify();
    if (_kind != Kind::Sequential)
        return;
    if (t != nullptr && _head > 0) {
        if (_kept == nullptr || _kept->start() > 0 || _kept->end() < _head)
            throw Failure("The image's first blocks are no longer held, so they cannot be read a second time");
        char* piece = new char[INPUT_BUFFER];
        try {
            for (uint64_t at = 0; at < _head;) {
                size_t copied = 0;
                KeepStore::Result result = _kept->copy(at, piece, smaller(INPUT_BUFFER, _head - at), copied);
                if (result != KeepStore::Result::Done)
                    keepFailure(result, _keepLimit, _kept->error());
                t->take(piece, copied);
                at += copied;
            }
        } catch (...) {
            delete[] piece;
            throw;
        }
        delete[] piece;
    }
    _tap = t;
}

// File data moves through one page-aligned buffer in whole pieces, so that
// the kernel copies between whole pages on both sides and the output file is
// written at page-aligned offsets; either misalignment makes the copy much
// slower.
uint64_t istream2::copyTo(ofstream2& out, uint64_t n) {
    if (_bulk == nullptr)
        _bulk = static_cast<char*>(aligned_alloc(4096, BULK_PIECE));
    if (_bulk == nullptr)
        throw std::bad_alloc();
    uint64_t done = 0;
    while (done < n && out.error() == 0) {
        if (n - done >= INPUT_BUFFER && splices()) {
            uint64_t moved = spliceTo(out, n - done);
            done += moved;
            if (moved > 0 || !_splice)
                continue;
            break;
        }
        read(_bulk, smaller(BULK_PIECE, n - done));
        if (_lastRead == 0)
            break;
        out.write(_bulk, _lastRead);
        done += _lastRead;
    }
    return done;
}

// Data that comes through a pipe and need not be kept can go from the pipe
// to the output file inside the kernel, without passing through this process.
// Small files are cheaper through the look-ahead buffer, which takes many of
// them, and the gaps between them, in one read.
bool istream2::splices() {
    if (!_splice || _tap != nullptr || _kind != Kind::Sequential || _retaining || available() > 0 || _pos < _head)
        return false;
    discardTo(_pos);
    dropKept();
    return _head == _pos;
}

// Returns the bytes moved: 0 at the end of the input, at a write error (which
// the output stream records) or when the input turns out not to splice.
uint64_t istream2::spliceTo(ofstream2& out, uint64_t n) {
    ssize_t moved;
    do
        moved = splice(fileno(_fp), nullptr, out.fd(), nullptr, smaller(n, 1u << 30), SPLICE_F_MOVE);
    while (moved < 0 && errno == EINTR);
    if (moved > 0) {
        _head += uint64_t(moved);
        _pos += uint64_t(moved);
        return uint64_t(moved);
    }
    if (moved < 0 && (errno == EINVAL || errno == ENOSYS || errno == EBADF))
        _splice = false;
    else if (moved < 0)
        out.recordError(errno);
    return 0;
}

void ifstream2::open(const char* fn, int) {
    close();
    FILE* fp = fopen(fn, "rb");
    _error = fp == nullptr ? errno : 0;
    bind(fp);
    _open = fp != nullptr;
}

void ifstream2::close() {
    if (!_open)
        return;
    fclose(_fp);
    bind(nullptr);
    _open = false;
}

// ---------------------------------------------------------------- ostream2

ostream2::ostream2() : _fp(nullptr), _base(base2::DEC), _width(1), _tie(nullptr) {}

ostream2::ostream2(FILE* fp) : ostream2() { _fp = fp; }

ostream2::~ostream2() {}

void ostream2::emit(const char* s, size_t n) {
    if (_tie)
        _tie->flush();
    if (_fp && n > 0)
        fwrite(s, 1, n, _fp);
}

bool ostream2::flush() {
    if (_fp == nullptr)
        return true;
    return fflush(_fp) == 0 && !ferror(_fp);
}

ostream2& ostream2::operator<<(const char* s) {
    emit(s, Util2().strlen(s));
    return *this;
}

ostream2& ostream2::operator<<(string2 s) {
    emit(s.c_str(), s.length());
    return *this;
}

ostream2& ostream2::write(const char* s, size_t n) {
    emit(s, n);
    return *this;
}

ostream2& ostream2::operator<<(uint32_t u) {
    number(u);
    return *this;
}

ostream2& ostream2::operator<<(uint64_t u) {
    number(u);
    return *this;
}

// Digits in the current base, padded on the left to the current width with
// zeros (hexadecimal) or blanks; the width then falls back to 1.
void ostream2::number(uint64_t u) {
    const int widest = 64;
    char text[widest + 24];
    char* end = text + sizeof(text);
    char* p = end;
    unsigned radix = _base.type() == base2::HEX ? 16 : _base.type() == base2::OCT ? 8 : 10;
    do {
        *--p = "0123456789abcdef"[u % radix];
        u /= radix;
    } while (u != 0);
    int width = _width.size() < 0 ? 0 : _width.size() > widest ? widest : _width.size();
    char fill = _base.type() == base2::HEX ? '0' : ' ';
    while (end - p < width)
        *--p = fill;
    emit(p, size_t(end - p));
    _width.size(1);
}

ostream2& ostream2::operator<<(const width2& w) {
    _width = w;
    return *this;
}

ostream2& ostream2::operator<<(const base2& base) {
    _base = base;
    return *this;
}

ostream2& ostream2::operator<<(const align&) { return *this; }

// ---------------------------------------------------------------- ofstream2

ofstream2::~ofstream2() { close(); }

// Creates or empties the file. A symbolic link in its place is refused, so
// that extraction never writes through a link to a place outside its tree.
void ofstream2::open(const char* fn, openmode) {
    close();
    _error = 0;
    _fd = ::open(fn, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (_fd < 0)
        _error = errno;
}

void ofstream2::attach(int fd) {
    close();
    _error = 0;
    _fd = fd;
}

bool ofstream2::close() {
    if (_fd < 0)
        return _error == 0;
    if (::close(_fd) != 0)
        recordError(errno);
    _fd = -1;
    return _error == 0;
}

void ofstream2::recordError(int err) {
    if (_error == 0)
        _error = err;
}

void ofstream2::emit(const char* s, size_t n) {
    if (_fd < 0) {
        recordError(EBADF);
        return;
    }
    if (_error == 0 && !writeAll(_fd, s, n))
        recordError(errno ? errno : EIO);
}

// ---------------------------------------------------------------- ostringstream2

void ostringstream2::emit(const char* s, size_t n) {
    for (size_t i = 0; i < n && _len < string2::MAX_LENGTH; ++i)
        _text[_len++] = s[i];
    _text[_len] = 0;
}

// ---------------------------------------------------------------- objects

namespace mystl {
const base2 hex(base2::HEX);
const base2 dec(base2::DEC);
istream cin(stdin);
ostream cout(stdout);
ostream cerr(stderr);
const char endl[2] = "\n";
const align right;
const dummy dummy1;

namespace {
// Error messages must follow the report text they interrupt; a report sent to
// a pipe or file is buffered in large pieces.
struct StandardStreamSetup {
    StandardStreamSetup() {
        cerr.tie(&cout);
        if (!isatty(fileno(stdout)))
            setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    }
} standardStreamSetup;
}  // namespace

width2 setw(int n) { return width2(n); }

void* memcpy(void* dest, const void* src, size_t n) { return Util2().memcpy(dest, src, n); }
void* memset(void* s, int c, size_t n) { return Util2().memset(s, c, n); }
char* strcpy(char* dest, const char* src) { return Util2().strcpy(dest, src); }
int strncmp(const char* s1, const char* s2, size_t n) { return Util2().strncmp(s1, s2, n); }
int strcmp(const char* s1, const char* s2) { return Util2().strcmp(s1, s2); }
size_t strlen(const char* s) { return Util2().strlen(s); }
int toupper(int c) { return Util2().toupper(c); }
char* strtok(char* str, const char* delimiters) { return Util2().strtok(str, delimiters); }
}  // namespace mystl
