// The streaming JSON writer and RFC 3339 date text.
#include "support/json.h"

namespace {
const char* const HEX_DIGITS = "0123456789abcdef";

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

bool inRange(int value, int lowest, int highest) { return value >= lowest && value <= highest; }

bool validTime(const CalendarTime& t) {
    return inRange(t.year, 0, 9999) && inRange(t.month, 1, 12) && inRange(t.day, 1, daysInMonth(t.year, t.month)) &&
           inRange(t.hour, 0, 23) && inRange(t.minute, 0, 59) && inRange(t.second, 0, 59) &&
           inRange(t.gmtOffsetMinutes, -(23 * 60 + 59), 23 * 60 + 59);
}

// Writes value as `width` decimal digits, zeros on the left; returns the end.
// REQUIRES: 0 <= value < 10^width
char* digits(char* out, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// The length of the well-formed UTF-8 sequence that starts at p, which holds
// n > 0 bytes and starts with a byte of 0x80 or more; 0 when it is not one.
// The ranges of the second byte are those that exclude overlong forms,
// surrogates and code points above U+10FFFF.
size_t wellFormedLength(const uint8_t* p, size_t n) {
    uint8_t lead = p[0];
    size_t length = 0;
    uint8_t lowest = 0x80;
    uint8_t highest = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = lead == 0xE0 ? 0xA0 : 0x80;
        highest = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = lead == 0xF0 ? 0x90 : 0x80;
        highest = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (n < length || p[1] < lowest || p[1] > highest)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return length;
}

// Whether an ASCII byte goes out as it is inside a JSON string.
bool plainAscii(uint8_t byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }
}  // namespace

bool rfc3339(const CalendarTime& t, char (&text)[RFC3339_LENGTH + 1]) {
    text[0] = 0;
    if (!validTime(t))
        return false;
    int offset = t.gmtOffsetMinutes < 0 ? -t.gmtOffsetMinutes : t.gmtOffsetMinutes;
    char* p = digits(text, t.year, 4);
    *p++ = '-';
    p = digits(p, t.month, 2);
    *p++ = '-';
    p = digits(p, t.day, 2);
    *p++ = 'T';
    p = digits(p, t.hour, 2);
    *p++ = ':';
    p = digits(p, t.minute, 2);
    *p++ = ':';
    p = digits(p, t.second, 2);
    *p++ = t.gmtOffsetMinutes < 0 ? '-' : '+';
    p = digits(p, offset / 60, 2);
    *p++ = ':';
    p = digits(p, offset % 60, 2);
    *p = 0;
    return true;
}

JsonWriter::JsonWriter(ostream2& os)
    : _os(os), _open(), _depth(0), _hasMembers(false), _keyWritten(false), _done(false) {}

// Checks that a value may come here and writes the comma that separates it
// from the one before; afterwards the value counts as written.
void JsonWriter::beforeValue() {
    if (_depth == 0) {
        if (_done)
            throw Failure("JSON writer: a second top-level value");
        _done = true;
        return;
    }
    if (_open[_depth - 1] == OBJECT) {
        if (!_keyWritten)
            throw Failure("JSON writer: a value in an object without its key");
        _keyWritten = false;
    } else if (_hasMembers) {
        _os << ",";
    }
    _hasMembers = true;
}

void JsonWriter::open(Container c, char bracket) {
    if (_depth == MAX_DEPTH)
        throw Failure("JSON writer: objects and arrays nested too deep");
    beforeValue();
    _open[_depth++] = c;
    _hasMembers = false;
    _os.write(&bracket, 1);
}

// The closed container is a member of the one around it, so that one has
// members from now on.
void JsonWriter::close(Container c, char bracket) {
    if (_depth == 0 || _open[_depth - 1] != c)
        throw Failure("JSON writer: a close that does not match what is open");
    if (_keyWritten)
        throw Failure("JSON writer: an object closed after a key without its value");
    --_depth;
    _hasMembers = true;
    _os.write(&bracket, 1);
}

void JsonWriter::beginObject() { open(OBJECT, '{'); }

void JsonWriter::endObject() { close(OBJECT, '}'); }

void JsonWriter::beginArray() { open(ARRAY, '['); }

void JsonWriter::endArray() { close(ARRAY, ']'); }

void JsonWriter::key(const char* name) {
    if (_depth == 0 || _open[_depth - 1] != OBJECT)
        throw Failure("JSON writer: a key outside an object");
    if (_keyWritten)
        throw Failure("JSON writer: a key after a key");
    if (_hasMembers)
        _os << ",";
    text(name, mystl::strlen(name));
    _os << ":";
    _keyWritten = true;
}

void JsonWriter::string(const char* bytes, size_t n) {
    beforeValue();
    text(bytes, n);
}

void JsonWriter::string(const char* text) { string(text, mystl::strlen(text)); }

void JsonWriter::number(uint64_t u) {
    beforeValue();
    decimal(u);
}

// The magnitude is taken in unsigned arithmetic, where that of INT64_MIN fits.
void JsonWriter::number(int64_t i) {
    beforeValue();
    if (i < 0)
        _os << "-";
    decimal(i < 0 ? uint64_t(0) - uint64_t(i) : uint64_t(i));
}

void JsonWriter::boolean(bool b) {
    beforeValue();
    _os << (b ? "true" : "false");
}

void JsonWriter::null() {
    beforeValue();
    _os << "null";
}

void JsonWriter::date(const CalendarTime& t) {
    char text[RFC3339_LENGTH + 1];
    if (rfc3339(t, text))
        string(text, RFC3339_LENGTH);
    else
        null();
}

// Runs of bytes that need no escape are written in one piece.
void JsonWriter::text(const char* bytes, size_t n) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
    _os << "\"";
    size_t start = 0;
    size_t i = 0;
    while (i < n) {
        if (plainAscii(p[i])) {
            ++i;
            continue;
        }
        size_t length = p[i] < 0x80 ? 0 : wellFormedLength(p + i, n - i);
        if (length > 0) {
            i += length;
            continue;
        }
        _os.write(bytes + start, i - start);
        if (p[i] == '"')
            _os << "\\\"";
        else if (p[i] == '\\')
            _os << "\\\\";
        else if (p[i] == '\n')
            _os << "\\n";
        else if (p[i] == '\t')
            _os << "\\t";
        else
            escapeByte(p[i] < 0x80 ? "\\u00" : "\\udc", p[i]);
        start = ++i;
    }
    _os.write(bytes + start, n - start);
    _os << "\"";
}

void JsonWriter::decimal(uint64_t u) {
    char text[20];
    char* end = text + sizeof(text);
    char* p = end;
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u != 0);
    _os.write(p, size_t(end - p));
}

void JsonWriter::escapeByte(const char* prefix, uint8_t byte) {
    char hex[2] = {HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0xF]};
    _os << prefix;
    _os.write(hex, 2);
}
