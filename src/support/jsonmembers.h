// Members of a JSON object written in one call each: a key and its number,
// text, flag or time, null where the value is not known. Every writer of the
// --json document's members uses them.
#ifndef QUORVEL_JSONMEMBERS_H
#define QUORVEL_JSONMEMBERS_H

#include "support/common.h"
#include "support/json.h"

void numberMember(JsonWriter& j, const char* key, uint64_t n);
void optionalNumberMember(JsonWriter& j, const char* key, bool known, uint64_t n);
void textMember(JsonWriter& j, const char* key, const char* bytes, size_t n);
void textMember(JsonWriter& j, const char* key, const char* text);
void booleanMember(JsonWriter& j, const char* key, bool b);
// A time `seconds` after 1970 as UTC text under `key`, and its nanoseconds
// under `nanosecondsKey`; both null where it is not `known` or falls outside
// the years 0 to 9999.
void timeMembers(JsonWriter& j, const char* key, const char* nanosecondsKey, bool known, int64_t seconds,
                 uint32_t nanoseconds);

#endif
