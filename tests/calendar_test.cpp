// Days from 1970-01-01 and dates, both ways, across the places where the
// counting turns: leap days, century years, eras and the years before 1970.
#include "support/calendar.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Each row is checked in both directions, so `days` must be the exact count for its date. The year
// is signed because the rows include year 0 and years before it.
struct DateCase {
    int64_t year;
    unsigned month, day;
    int64_t days;
};

// Rows often sit on both sides of a turn: 1900-02-28 and 1900-03-01 are one day apart because 1900
// has no leap day, while 2000 has a 29 February. Year 0 exists, so -1-12-31 (-719529) comes right
// before 0-01-01 (-719528).
const DateCase DATES[] = {
    {1970, 1, 1, 0},         {1969, 12, 31, -1},       {1972, 2, 29, 789},      {1972, 3, 1, 790},
    {1900, 2, 28, -25509},   {1900, 3, 1, -25508},     {2000, 2, 29, 11016},    {2000, 3, 1, 11017},
    {2038, 1, 19, 24855},    {2100, 3, 1, 47541},      {9999, 12, 31, 2932896}, {0, 1, 1, -719528},
    {0, 3, 1, -719468},      {-1, 12, 31, -719529},    {-400, 3, 1, -865565},   {32767, 12, 31, 11248737},
};

TEST(Calendar, CountsDaysFromDatesAndDatesFromDays) {
    for (const DateCase& c : DATES) {
        SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(c.days, daysFromCivil(c.year, c.month, c.day));
        CivilDate date = civilFromDays(c.days);
        EXPECT_EQ(c.year, date.year);
        EXPECT_EQ(c.month, date.month);
        EXPECT_EQ(c.day, date.day);
    }
}

// Every day of four centuries, from 1800 to 2200, agrees with the C library
// and goes there and back unchanged.
TEST(Calendar, AgreesWithTheCLibraryForFourCenturies) {
    // ASSERT ends the test at the first day that disagrees, instead of printing a failure for each
    // of the 146097 days.
    for (int64_t days = daysFromCivil(1800, 1, 1); days < daysFromCivil(2200, 1, 1); ++days) {
        time_t t = time_t(days * 86400);
        struct tm parts;
        // Converts in UTC, so the machine's time zone can't shift the day.
        ASSERT_NE(nullptr, gmtime_r(&t, &parts));
        CivilDate date = civilFromDays(days);
        ASSERT_EQ(int64_t(parts.tm_year) + 1900, date.year) << days;
        ASSERT_EQ(unsigned(parts.tm_mon + 1), date.month) << days;
        ASSERT_EQ(unsigned(parts.tm_mday), date.day) << days;
        ASSERT_EQ(days, daysFromCivil(date.year, date.month, date.day));
    }
}

TEST(Calendar, SplitsTimesIntoDaysAndSecondsBeforeAndAfter1970) {
    // Days round down, not toward zero, which keeps secondOfDay within 0 to 86399: -1 is day -1,
    // second 86399. C++ division truncates, so the INT64_MIN row takes one from the quotient and
    // adds 86400 to the negative remainder.
    struct Case {
        int64_t seconds, days, secondOfDay;
    } cases[] = {
        {0, 0, 0},           {86399, 0, 86399},  {86400, 1, 0},
        {-1, -1, 86399},     {-86400, -1, 0},    {-86401, -2, 86399},
        {INT64_MIN, INT64_MIN / 86400 - 1, INT64_MIN % 86400 + 86400},
    };
    for (const Case& c : cases) {
        int64_t days, secondOfDay;
        splitDays(c.seconds, days, secondOfDay);
        EXPECT_EQ(c.days, days) << c.seconds;
        EXPECT_EQ(c.secondOfDay, secondOfDay) << c.seconds;
    }
}

}  // namespace
