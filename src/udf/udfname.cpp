// UDF's compressed unicode, dstrings and path components, decoded to UTF-8.
#include "udf/udfname.h"

#include <cstring>

namespace {
// Turns UDF's recorded bytes into UTF-8. decodeUdfChars() chooses the 8-bit or 16-bit decoder by
// the first byte; a dstring is first cut to its used length, and names in a symbolic link's path
// pass through the same decoder before they join the target. A fault travels up as a constant
// message, with null for success, and the output may then hold what was decoded before it.
const uint8_t COMPRESSION_8 = 8;
const uint8_t COMPRESSION_16 = 16;
const uint8_t COMPRESSION_8_EMPTY = 254;
const uint8_t COMPRESSION_16_EMPTY = 255;
const uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Path component types.
const uint8_t COMPONENT_ROOT = 1;
const uint8_t COMPONENT_FILE_SET_ROOT = 2;
const uint8_t COMPONENT_PARENT = 3;
const uint8_t COMPONENT_CURRENT = 4;
const uint8_t COMPONENT_NAME = 5;
const size_t COMPONENT_HEAD = 4;

// U+20AC, for example, becomes E2 82 AC. When the name fills up midway, the character's first
// bytes stay in it.
bool appendUtf8(uint32_t c, UdfName& out) {
    if (c < 0x80)
        return out.append(char(c));
    if (c < 0x800)
        return out.append(char(0xC0 | (c >> 6))) && out.append(char(0x80 | (c & 0x3F)));
    if (c < 0x10000)
        return out.append(char(0xE0 | (c >> 12))) && out.append(char(0x80 | ((c >> 6) & 0x3F))) &&
               out.append(char(0x80 | (c & 0x3F)));
    return out.append(char(0xF0 | (c >> 18))) && out.append(char(0x80 | ((c >> 12) & 0x3F))) &&
           out.append(char(0x80 | ((c >> 6) & 0x3F))) && out.append(char(0x80 | (c & 0x3F)));
}

bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

const char* decode8(const uint8_t* p, size_t n, UdfName& out) {
    for (size_t i = 0; i < n; ++i)
        if (!appendUtf8(p[i], out))
            return "name too long";
    return nullptr;
}

const char* decode16(const uint8_t* p, size_t n, UdfName& out) {
    // An even length lets the loop read p[i + 1] without a bound check of its own.
    if (n % 2 != 0)
        return "16-bit characters of odd length";
    for (size_t i = 0; i < n; i += 2) {
        uint32_t unit = uint32_t(p[i] << 8 | p[i + 1]);
        uint32_t c = unit;
        // A high surrogate in the last two bytes has no partner to read, so it counts as a lone
        // one.
        if (isHighSurrogate(unit) && i + 3 < n && isLowSurrogate(uint32_t(p[i + 2] << 8 | p[i + 3]))) {
            uint32_t low = uint32_t(p[i + 2] << 8 | p[i + 3]);
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            // Only this unit is used up; the one after it is decoded on its own.
            c = REPLACEMENT_CHARACTER;
        }
        if (!appendUtf8(c, out))
            return "name too long";
    }
    return nullptr;
}

bool holdsSlashOrZero(const UdfName& name) {
    for (size_t i = 0; i < name.length(); ++i)
        if (name.c_str()[i] == '/' || name.c_str()[i] == 0)
            return true;
    return false;
}

// Adds one component's text, with the separator that comes before it.
const char* appendComponent(const char* s, size_t n, UdfText& target) {
    // A target that is just "/" already ends in its separator: "/" and "usr" give "/usr", then
    // "bin" gives "/usr/bin".
    bool afterRoot = target.length() == 1 && target.c_str()[0] == '/';
    size_t separator = target.length() > 0 && !afterRoot ? 1 : 0;
    // Checked before anything is added, so a component that does not fit leaves the target as it
    // was.
    if (target.length() + separator + n > UDF_MAX_TARGET)
        return "symbolic link target too long";
    if (separator != 0)
        target.append("/", 1);
    target.append(s, n);
    return nullptr;
}

const char* appendName(const uint8_t* p, size_t n, UdfText& target) {
    UdfName name;
    const char* fault = decodeUdfChars(p, n, name);
    if (fault != nullptr)
        return fault;
    // A slash would read as two components, and a zero byte would end the target early for users
    // of c_str().
    if (name.length() == 0 || holdsSlashOrZero(name))
        return "a path component that is empty or holds '/' or a zero byte";
    return appendComponent(name.c_str(), name.length(), target);
}
}  // namespace

// With its end mark.
void UdfName::copyText(const UdfName& other) { std::memcpy(_s, other._s, other._length + 1); }

bool UdfName::append(char c) {
    // Keeps one byte for the end mark, so a name holds at most 511 bytes.
    if (_length + 1 >= CAPACITY)
        return false;
    _s[_length++] = c;
    _s[_length] = 0;
    return true;
}

void UdfText::append(const char* s, size_t n) {
    _s.pop_back();  // the end mark
    for (size_t i = 0; i < n; ++i)
        _s.push_back(s[i]);
    _s.push_back(0);
}

void UdfText::clear() { _s.clear(); }

const char* decodeUdfChars(const uint8_t* p, size_t n, UdfName& out) {
    // Emptied first, so no earlier name survives empty input or an unknown compression ID.
    out = UdfName();
    if (n == 0)
        return nullptr;
    switch (p[0]) {
    case COMPRESSION_8:
    case COMPRESSION_8_EMPTY:
        return decode8(p + 1, n - 1, out);
    case COMPRESSION_16:
    case COMPRESSION_16_EMPTY:
        return decode16(p + 1, n - 1, out);
    default:
        return "unknown character compression";
    }
}

const char* decodeUdfDstring(const uint8_t* field, size_t width, UdfName& out) {
    // The count includes the compression ID: 6 means the ID and five 8-bit characters, and 0 an
    // empty name. In a 32-byte field it may be at most 31.
    size_t used = field[width - 1];
    if (used > width - 1) {
        out = UdfName();
        return "dstring longer than its field";
    }
    return decodeUdfChars(field, used, out);
}

const char* decodeUdfSymlink(const uint8_t* p, size_t n, UdfText& target) {
    target.clear();
    if (n == 0)
        return "a symbolic link without path components";
    for (size_t at = 0; at < n;) {
        if (n - at < COMPONENT_HEAD)
            return "a path component cut short";
        uint8_t type = p[at];
        size_t length = p[at + 1];
        // Subtracting from n cannot wrap, as the check above left at least a whole head.
        if (n - at - COMPONENT_HEAD < length)
            return "a path component cut short";
        const uint8_t* identifier = p + at + COMPONENT_HEAD;
        const char* fault = nullptr;
        switch (type) {
        case COMPONENT_ROOT:
        case COMPONENT_FILE_SET_ROOT:
            if (at != 0)
                return "a root component after the first";
            target.append("/", 1);
            break;
        case COMPONENT_PARENT:
            fault = appendComponent("..", 2, target);
            break;
        case COMPONENT_CURRENT:
            fault = appendComponent(".", 1, target);
            break;
        case COMPONENT_NAME:
            fault = appendName(identifier, length, target);
            break;
        default:
            return "unknown path component type";
        }
        if (fault != nullptr)
            return fault;
        // Moves on by at least the head, so the loop ends even when lengths are 0; a name of 3
        // recorded bytes takes 7.
        at += COMPONENT_HEAD + length;
    }
    return nullptr;
}
