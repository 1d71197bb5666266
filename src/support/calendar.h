// Dates of the proleptic Gregorian calendar counted as days from 1970-01-01,
// both ways, for the times that images record and the reports print.
#ifndef QUORVEL_CALENDAR_H
#define QUORVEL_CALENDAR_H

#include <cstdint>

struct CivilDate {
    int64_t year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31
};

// Days from 1970-01-01 to the given date; the month must be 1 to 12 and the
// day 1 to 31 (a day past the month's end counts on into the next).
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);

// The date of the day `days` after 1970-01-01 (before it, when negative).
CivilDate civilFromDays(int64_t days);

// The day on which the time `seconds` after 1970 began falls, and the
// seconds into that day (0 to 86,399), for times before 1970 too.
void splitDays(int64_t seconds, int64_t& days, int64_t& secondOfDay);

#endif
