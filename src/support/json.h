// A JSON writer that streams to an output as it goes: no document is held in
// memory, only which objects and arrays are open (at most MAX_DEPTH), so that
// commas and colons go where they belong and every text comes out as valid
// JSON whatever bytes it holds.
#ifndef QUORVEL_JSON_H
#define QUORVEL_JSON_H

#include "support/common.h"

// A calendar date and time of day, with how far its zone is ahead of GMT.
struct CalendarTime {
    int year;
    int month;   // 1 to 12
    int day;     // 1 to the length of the month
    int hour;    // 0 to 23
    int minute;  // 0 to 59
    int second;  // 0 to 59; a leap second is not accepted
    int gmtOffsetMinutes;  // -1439 to 1439 (west of GMT is negative)
};

// Characters in "YYYY-MM-DDTHH:MM:SS+HH:MM".
const size_t RFC3339_LENGTH = 25;

// Writes t as RFC 3339 text, always with a numeric offset ("+00:00", never
// "Z"), and a terminating zero. False, leaving an empty text, when a field is
// out of its range: a year outside 0 to 9999, a month, day (leap years
// counted the Gregorian way), hour, minute, second or offset that is not one.
bool rfc3339(const CalendarTime& t, char (&text)[RFC3339_LENGTH + 1]);

// Writes compact JSON (no spaces or line ends) for exactly one top-level
// value. Text is written as UTF-8: well-formed UTF-8 passes through except
// '"' and '\', written \" and \\, and the control characters 0x00 to 0x1F,
// written \n, \t or \u00XX. Every other byte that is not part of a
// well-formed UTF-8 sequence (a stray continuation byte, a sequence cut
// short, an overlong form, an encoded surrogate, anything above U+10FFFF) is
// written \uDCXX, the lone low surrogate U+DC00 + byte, one escape per byte,
// as Python's "surrogateescape" does. Since well-formed text never holds
// those code points the original bytes can be recovered exactly, for example
// with Python's s.encode("utf-8", "surrogateescape"); Python reads such text
// as it stands, jq reads it and shows U+FFFD for each escape.
//
// A call that does not fit where it is made (a value where an object expects
// a key, a key in an array, a close that does not match the open, a second
// top-level value, nesting deeper than MAX_DEPTH) is a fault of the program
// and throws a message text.
class JsonWriter {
public:
    static const size_t MAX_DEPTH = 64;

    explicit JsonWriter(ostream2& os);
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The name of the next member of the open object: a text of strlen(name)
    // bytes, written as string() writes text.
    void key(const char* name);

    void string(const char* bytes, size_t n);
    void string(const char* text);
    // Numbers in decimal, whatever base the output is set to. The 32-bit
    // forms spare callers an ambiguous call for an int or a uint32_t.
    void number(uint64_t u);
    void number(int64_t i);
    void number(uint32_t u) { number(uint64_t(u)); }
    void number(int32_t i) { number(int64_t(i)); }
    void boolean(bool b);
    void null();
    // The RFC 3339 text of t as a string, or null when rfc3339() refuses it.
    void date(const CalendarTime& t);

private:
    enum Container : uint8_t { OBJECT, ARRAY };

    void beforeValue();
    void open(Container c, char bracket);
    void close(Container c, char bracket);
    void text(const char* bytes, size_t n);
    void decimal(uint64_t u);
    void escapeByte(const char* prefix, uint8_t byte);

    ostream2& _os;
    Container _open[MAX_DEPTH];
    size_t _depth;
    bool _hasMembers;  // the innermost open container holds something already
    bool _keyWritten;  // the open object has its key and awaits the value
    bool _done;        // the top-level value is complete
};

#endif
