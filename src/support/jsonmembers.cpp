// Members of a JSON object.
#include "support/jsonmembers.h"

#include "support/calendar.h"

// Each helper writes a key and then exactly one value, the order JsonWriter insists on, so the
// caller must have an object open and no key pending. Times are first turned from seconds into
// calendar fields, and go out as two members.
void numberMember(JsonWriter& j, const char* key, uint64_t n) {
    j.key(key);
    j.number(n);
}

void optionalNumberMember(JsonWriter& j, const char* key, bool known, uint64_t n) {
    j.key(key);
    if (known)
        j.number(n);
    else
        j.null();
}

void textMember(JsonWriter& j, const char* key, const char* bytes, size_t n) {
    j.key(key);
    j.string(bytes, n);
}

void textMember(JsonWriter& j, const char* key, const char* text) {
    j.key(key);
    j.string(text);
}

void booleanMember(JsonWriter& j, const char* key, bool b) {
    j.key(key);
    j.boolean(b);
}

namespace {
// The UTC calendar time `seconds` after 1970 began; false outside the years
// 0 to 9999.
bool utcTime(int64_t seconds, CalendarTime& t) {
    const int64_t EARLIEST = -62167219200;  // 0000-01-01T00:00:00Z
    const int64_t LATEST = 253402300799;    // 9999-12-31T23:59:59Z
    // Checked before the split, so the year fits the four digits that rfc3339() accepts.
    if (seconds < EARLIEST || seconds > LATEST)
        return false;
    int64_t days, rest;
    splitDays(seconds, days, rest);
    CivilDate date = civilFromDays(days);
    t.year = int(date.year);
    t.month = int(date.month);
    t.day = int(date.day);
    // A rest of 45296 seconds gives 12:34:56.
    t.hour = int(rest / 3600);
    t.minute = int(rest % 3600 / 60);
    t.second = int(rest % 60);
    t.gmtOffsetMinutes = 0;
    return true;
}
}  // namespace

void timeMembers(JsonWriter& j, const char* key, const char* nanosecondsKey, bool known, int64_t seconds,
                 uint32_t nanoseconds) {
    CalendarTime t;
    // When `known` is false utcTime is not called and t stays unset, so t may be read only where
    // `valid` holds.
    bool valid = known && utcTime(seconds, t);
    j.key(key);
    if (valid)
        j.date(t);
    else
        j.null();
    // Passing `valid` rather than `known` makes the nanoseconds null together with an out-of-range
    // time.
    optionalNumberMember(j, nanosecondsKey, valid, nanoseconds);
}
