// The tool's own small standard library: fixed-capacity strings, byte and
// character routines, a growable array with a heap sort, an 8-bit bitset and
// the streams through which every image byte is read and every report written.
#ifndef QUORVEL_MYSTL_H
#define QUORVEL_MYSTL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

// A text of at most 254 characters and its terminating zero, held by value.
class string2 {
public:
    static const size_t CAPACITY = 255;
    static const size_t MAX_LENGTH = CAPACITY - 1;

    string2();
    string2(const char* s);
    string2(const char* s, size_t n);
    string2(const char* s1, const char* s2);
    string2(size_t n, char c);

    const char* c_str() const { return _s; }
    size_t length() const;

private:
    char _s[CAPACITY];
};

// An error that ends the run: a message text, which may carry details such
// as a name or a byte position taken from the image.
class Failure {
public:
    explicit Failure(const string2& text) : _text(text) {}
    explicit Failure(const char* text) : _text(text) {}
    // The text, then on a second line what it concerns and why:
    // "text\nsubject: reason". A subject too long to fit is shortened at its
    // start, marked by "...", so that its end (a file's name) and the reason
    // stay whole.
    Failure(const char* text, const char* subject, const char* reason);
    const char* what() const { return _text.c_str(); }

private:
    string2 _text;
};

// Byte, string and character routines, one byte at a time from the first byte.
class Util2 {
public:
    void* memcpy(void* dest, const void* src, size_t n);
    void* memset(void* s, int c, size_t n);
    char* strcpy(char* dest, const char* src);
    char* strncpy(char* dest, const char* src, size_t n);
    size_t strlen(const char* s);
    int strcmp(const char* s1, const char* s2);
    int strncmp(const char* s1, const char* s2, size_t n);
    // Splits a text in place; the scan position is shared by the whole process.
    char* strtok(char* str, const char* delimiters);
    int islower(int c);
    int toupper(int c);
};

template <typename T>
class allocator {
public:
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p) { ::operator delete(p); }
};

// Random-access iterator over a vector's storage.
template <typename Pointer, typename Container>
class normal_iterator {
public:
    normal_iterator() : _M_current(nullptr) {}
    explicit normal_iterator(Pointer p) : _M_current(p) {}

    decltype(*Pointer()) operator*() const { return *_M_current; }
    Pointer operator->() const { return _M_current; }
    normal_iterator& operator++() { ++_M_current; return *this; }
    normal_iterator operator++(int) { normal_iterator old(*this); ++_M_current; return old; }
    normal_iterator& operator--() { --_M_current; return *this; }
    normal_iterator operator+(ptrdiff_t n) const { return normal_iterator(_M_current + n); }
    ptrdiff_t operator-(const normal_iterator& o) const { return _M_current - o._M_current; }
    bool operator==(const normal_iterator& o) const { return _M_current == o._M_current; }
    bool operator!=(const normal_iterator& o) const { return _M_current != o._M_current; }
    bool operator<(const normal_iterator& o) const { return _M_current < o._M_current; }

private:
    Pointer _M_current;
};

template <typename T, typename Alloc>
class Vector_base {
protected:
    struct Vector_impl : public Alloc {
        T* _M_start = nullptr;
        T* _M_finish = nullptr;
        T* _M_end_of_storage = nullptr;
    };
    Vector_impl _M_impl;
};

// Growable array that grows by doubling from 1 and copies its elements. One
// that cannot grow any further raises std::bad_alloc, as a failed allocation
// does: the run ends out of memory.
template <typename T, typename Alloc>
class vector2 : protected Vector_base<T, Alloc> {
public:
    typedef normal_iterator<T*, vector2> iterator;
    typedef normal_iterator<const T*, vector2> const_iterator;

    vector2() {}
    vector2(const vector2& other);
    vector2& operator=(const vector2& other);
    ~vector2();

    iterator begin() { return iterator(this->_M_impl._M_start); }
    iterator end() { return iterator(this->_M_impl._M_finish); }
    const_iterator begin() const { return const_iterator(this->_M_impl._M_start); }
    const_iterator end() const { return const_iterator(this->_M_impl._M_finish); }
    size_t size() const { return size_t(this->_M_impl._M_finish - this->_M_impl._M_start); }
    size_t capacity() const { return size_t(this->_M_impl._M_end_of_storage - this->_M_impl._M_start); }
    size_t max_size() const { return size_t(UINT32_MAX) / sizeof(T); }
    bool empty() const { return size() == 0; }

    // REQUIRES: i < size()
    T& operator[](size_t i) { return this->_M_impl._M_start[i]; }
    const T& operator[](size_t i) const { return this->_M_impl._M_start[i]; }

    void push_back(const T& x);
    // Makes the vector n copies of value.
    void assign(size_t n, const T& value);
    // Makes room for n elements in all, so that pushing up to n copies nothing.
    void reserve(size_t n);
    // Does nothing on an empty vector.
    void pop_back();
    void clear();
    // Empties the vector and gives its storage back.
    void free_storage() {
        destroy_all();
        release();
    }

private:
    void grow_and_append(const T& x);
    void destroy_all();
    void release();
};

namespace mystl {
template <typename T>
class vector : public vector2<T, allocator<T>> {
public:
    vector() {}
    vector(const vector& other) : vector2<T, allocator<T>>(other) {}
    vector& operator=(const vector& other) {
        vector2<T, allocator<T>>::operator=(other);
        return *this;
    }
    ~vector() {}
};

template <typename Iterator>
void iter_swap(Iterator a, Iterator b);
template <typename Iterator>
void reverse(Iterator first, Iterator last);
// `comp` is a function or any object called as comp(a, b) that answers
// whether a orders before b.
template <typename Iterator, typename Less>
void make_heap(Iterator first, Iterator last, Less comp);
template <typename Iterator, typename Less>
void sort_heap(Iterator first, Iterator last, Less comp);
// Sorts by comp in place, in O(n log n) whatever order the items come in:
// make_heap, then sort_heap. Items that compare equal may change places.
template <typename Iterator, typename Less>
void heap_sort(Iterator first, Iterator last, Less comp);
// Sorts items of which no two compare equal, so that any sort leaves one
// order: items that come in order, as an image's tables mostly do, cost one
// pass; others are heap sorted.
template <typename Iterator, typename Less>
void sort_distinct(Iterator first, Iterator last, Less comp);

// The first of the places 0 to count - 1 where `before` no longer holds, or
// count: `before(i)` must hold for a leading run of places and for no other,
// as "the item at i sorts before the one sought" does for sorted items.
template <typename Before>
size_t partitionPoint(size_t count, Before before) {
    size_t low = 0, high = count;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        if (before(mid))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}
}  // namespace mystl

template <size_t N>
class bitset {
public:
    bitset(uint32_t v) : _set(v) {}
    bool test(size_t pos) const { return pos < 32 && ((_set >> pos) & 1u) != 0; }

private:
    uint32_t _set;
};

// A 64-bit FNV-1a hash fed one value at a time, for putting together the
// items whose keys are then compared in full: a collision costs time, never
// a result.
class Fnv1a64 {
public:
    void add(uint64_t value) { _hash = (_hash ^ value) * PRIME; }
    uint64_t value() const { return _hash; }

private:
    static const uint64_t PRIME = 1099511628211ull;
    uint64_t _hash = 14695981039346656037ull;
};

// ---------------------------------------------------------------- streams

class ofstream2;
class KeepStore;

// Something that follows a non-seekable input (see istream2::tap): it is
// handed the bytes the input takes from its source, in order, each once.
class StreamTap {
public:
    virtual ~StreamTap() {}
    virtual void take(const char* s, size_t n) = 0;
};

// Input of an image by blocks of bytes, with a one-byte look-ahead, a relative
// move and a position. Positions count from the image's first byte. An input
// that cannot seek (a pipe) is read forwards; while retention is on, the bytes
// it passes over are kept, up to a limit, so that a later backward move can be
// served.
class istream2 {
public:
    istream2();
    explicit istream2(FILE* fp);
    istream2(const istream2&) = delete;
    istream2& operator=(const istream2&) = delete;
    virtual ~istream2();

    virtual void read(char* s, size_t length);
    void getline(char* dest, size_t size);
    int peek();
    // Moves by n bytes from the current position; the delimiter has no effect.
    istream2& ignore(int64_t n, int delim);
    // Moves to byte pos of the image, forwards or back, as ignore does.
    istream2& moveTo(uint64_t pos) { return ignore(int64_t(pos - _pos), 10); }
    uint64_t tellg() const { return _pos; }
    size_t gcount() const { return _lastRead; }
    bool eof() const { return _eof; }

    bool seekable();
    // What messages call the input: the name of the file it was opened
    // from, else "standard input". The text stays the caller's.
    const char* name() const { return _name; }
    void name(const char* text) { _name = text; }
    // The descriptor read from, and the file offset of the image's first
    // byte on it: for readers of their own on a seekable input.
    int descriptor() const { return _fp ? fileno(_fp) : -1; }
    uint64_t imageStart() { classify(); return _base; }
    // Whether a move to pos, forwards or back, can be made.
    bool reachable(uint64_t pos);
    // Whether every byte of [pos, pos + length) can be read.
    bool reachable(uint64_t pos, uint64_t length);
    // Keeps (true) or stops keeping (false) what a non-seekable input passes.
    void retain(bool on);
    // The most a non-seekable input may keep; keeping more ends the run. There
    // is no limit until one is set.
    void keepLimit(uint64_t bytes);
    // Reads a non-seekable input to its end, in pieces, and drops what it
    // reads, so that the writer of a pipe is not cut off; a read error just
    // ends it. The position is then the input's end. A seekable input is left
    // as it is.
    void drain();
    // Copies the next n bytes to the output file in bounded pieces; stops
    // early at the end of the input or at a write error, which the output
    // stream records.
    uint64_t copyTo(ofstream2& out, uint64_t n);
    // Whether copyTo moves large pieces of a non-seekable input into the file
    // inside the kernel (splice), as it does while nothing is kept or tapped
    // and the source has not refused.
    bool movesIntoFiles() const { return _splice && _tap == nullptr && _kind == Kind::Sequential && !_retaining; }
    // From a non-seekable input, hands `t` every byte taken from the source
    // from here on, whether it is read, passed over, kept for a move back or
    // drained, after the bytes taken before, which must all be kept still;
    // nullptr ends it. Bytes served again from what was kept are not handed
    // over again, and nothing is spliced past the tap. A seekable input has
    // no use for one and is left as it is.
    void tap(StreamTap* t);

protected:
    void bind(FILE* fp);
    FILE* _fp;
    size_t _lastRead;
    bool _eof;

private:
    enum class Kind { Unknown, Seekable, Sequential };

    void classify();
    bool fill();
    size_t available() const;
    void fillSeekable();
    void fillSequential();
    size_t pullFromSource(char* dest, size_t n);
    void keep(const char* s, size_t n);
    void discardTo(uint64_t target);
    void dropKept();
    bool readsDirectly();
    bool splices();
    uint64_t spliceTo(ofstream2& out, uint64_t n);
    size_t readDirect(char* dest, size_t n);
    void reset();

    Kind _kind;
    uint64_t _base;  // file offset of the image's first byte
    char* _buf;
    char* _bulk;  // file data on its way to an output file
    uint64_t _bufStart;
    size_t _bufLen;
    uint64_t _pos;
    uint64_t _head;  // bytes taken so far from a non-seekable source
    bool _retaining;
    bool _splice;  // whether the source can still be spliced into a file
    uint64_t _keepLimit;
    KeepStore* _kept;
    StreamTap* _tap = nullptr;
    const char* _name = "standard input";
};

class ifstream2 : public istream2 {
public:
    static const int in = 1;
    static const int binary = 2;

    ifstream2() : _open(false), _error(0) {}
    ~ifstream2() override { close(); }
    void open(const char* fn, int mode);
    bool is_open() const { return _open; }
    // The platform error of an open that failed, or 0.
    int error() const { return _error; }
    void close();

private:
    bool _open;
    int _error;
};

class width2 {
public:
    width2(int n) : _size(n) {}
    int size() const { return _size; }
    void size(int n) { _size = n; }

private:
    int _size;
};

class base2 {
public:
    static const uint8_t DEC = 1;
    static const uint8_t HEX = 2;
    static const uint8_t OCT = 3;

    base2(uint8_t type) : _type(type) {}
    uint8_t type() const { return _type; }

private:
    uint8_t _type;
};

class align {};
class dummy {};

// Text output: numbers in a base that stays set and a width for one number.
// Output is buffered by the platform; a stream tied to another flushes that
// one first, so that reports and messages keep their order.
class ostream2 {
public:
    ostream2();
    explicit ostream2(FILE* fp);
    ostream2(const ostream2&) = delete;
    ostream2& operator=(const ostream2&) = delete;
    virtual ostream2& operator<<(uint32_t u);
    virtual ~ostream2();

    ostream2& operator<<(const char* s);
    ostream2& operator<<(string2 s);
    ostream2& operator<<(uint64_t u);
    ostream2& operator<<(const width2& w);
    ostream2& operator<<(const base2& base);
    ostream2& operator<<(const align& a);
    ostream2& write(const char* s, size_t n);

    void tie(ostream2* other) { _tie = other; }
    // Pushes buffered text to the file; false when the file refused it.
    bool flush();

protected:
    virtual void emit(const char* s, size_t n);
    void bind(FILE* fp) { _fp = fp; }
    FILE* _fp;

private:
    void number(uint64_t u);

    base2 _base;
    width2 _width;
    ostream2* _tie;
};

// Binary output to a named file, created or emptied by open, written straight
// through its descriptor, which stays readable, and closed at the latest when
// the stream goes. A file that cannot be created leaves the stream without
// one; writes to it then go nowhere and error() says why.
class ofstream2 : public ostream2 {
public:
    typedef int openmode;
    static const openmode app = 1;
    static const openmode ate = 2;
    static const openmode bin = 4;
    static const openmode in = 8;
    static const openmode out = 16;
    static const openmode trunc = 32;

    ofstream2() : _fd(-1), _error(0) {}
    ~ofstream2() override;
    void open(const char* fn, openmode om);
    // Takes over a descriptor that is already open for writing.
    void attach(int fd);
    bool is_open() const { return _fd >= 0; }
    // Closes the file; false when the file could not be completed.
    bool close();
    // The platform error of the first failure (open, write or close), or 0.
    int error() const { return _error; }
    void recordError(int err);
    int fd() const { return _fd; }

protected:
    void emit(const char* s, size_t n) override;

private:
    int _fd;
    int _error;
};

// Collects what is inserted, up to the 254 characters a string2 holds.
class ostringstream2 : public ostream2 {
public:
    ostringstream2() : _len(0) { _text[0] = 0; }
    string2 str() const { return string2(_text); }

protected:
    void emit(const char* s, size_t n) override;

private:
    char _text[string2::CAPACITY];
    size_t _len;
};

namespace mystl {
typedef string2 string;
typedef istream2 istream;
typedef ostream2 ostream;
typedef ifstream2 ifstream;
typedef ofstream2 ofstream;
typedef ostringstream2 ostringstream;

extern const base2 hex;
extern const base2 dec;
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern const char endl[2];
extern const align right;
extern const dummy dummy1;

width2 setw(int n);

void* memcpy(void* dest, const void* src, size_t n);
void* memset(void* s, int c, size_t n);
char* strcpy(char* dest, const char* src);
int strncmp(const char* s1, const char* s2, size_t n);
int strcmp(const char* s1, const char* s2);
size_t strlen(const char* s);
int toupper(int c);
char* strtok(char* str, const char* delimiters);
}  // namespace mystl

#include "support/mystl.tcc"

#endif
