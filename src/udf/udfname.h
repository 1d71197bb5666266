// UDF's texts turned into UTF-8: OSTA compressed unicode (file identifiers),
// dstrings (the fixed fields of the volume descriptors, whose last byte is
// their length) and the path components that make a symbolic link's target.
#ifndef QUORVEL_UDFNAME_H
#define QUORVEL_UDFNAME_H

#include "support/common.h"

// A file identifier in UTF-8. An identifier has at most 255 bytes: 254 8-bit
// characters of up to 2 UTF-8 bytes each, or 127 16-bit ones of up to 3, so
// 508 bytes and the end mark always fit. A decoded name may hold a zero byte;
// length() counts it, c_str() stops at it.
class UdfName {
public:
    static const size_t CAPACITY = 512;

    UdfName() : _length(0) { _s[0] = 0; }
    // A copy takes the bytes in use alone, not the whole capacity: the
    // walk copies a name for every entry.
    UdfName(const UdfName& other) : _length(other._length) { copyText(other); }
    UdfName& operator=(const UdfName& other) {
        if (this != &other) {
            _length = other._length;
            copyText(other);
        }
        return *this;
    }
    const char* c_str() const { return _s; }
    size_t length() const { return _length; }
    // Adds a byte; false when the name is full.
    bool append(char c);

private:
    void copyText(const UdfName& other);

    char _s[CAPACITY];
    size_t _length;
};

// A growable UTF-8 text with its end mark: a symbolic link's target.
class UdfText {
public:
    const char* c_str() const { return _s.empty() ? "" : &_s[0]; }
    size_t length() const { return _s.empty() ? 0 : _s.size() - 1; }
    void append(const char* s, size_t n);
    void clear();

private:
    mystl::vector<char> _s;  // the text and its end mark, or nothing
};

// Decodes n bytes of compressed unicode, its compression ID first: 8 or 254
// for 8-bit characters (U+0000 to U+00FF), 16 or 255 for 16-bit big-endian
// ones (surrogate pairs joined; a lone surrogate becomes U+FFFD). Nothing (n
// is 0) is the empty name. Returns why the bytes cannot be decoded, or null.
const char* decodeUdfChars(const uint8_t* p, size_t n, UdfName& out);

// Decodes a dstring field of `width` bytes (REQUIRES: width >= 1), whose last
// byte is the number of bytes in use. Returns why it cannot, or null.
const char* decodeUdfDstring(const uint8_t* field, size_t width, UdfName& out);

// The longest symbolic link target given, as the host's own links allow.
const size_t UDF_MAX_TARGET = 4095;

// Decodes a symbolic link's n bytes of path components into a target: a root
// component (types 1 and 2) as "/" at the start, "..", "." and names (types
// 3, 4, 5) joined by "/". Returns why it cannot, or null.
const char* decodeUdfSymlink(const uint8_t* p, size_t n, UdfText& target);

#endif
