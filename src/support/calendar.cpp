// Days and dates of the proleptic Gregorian calendar.
#include "support/calendar.h"

// Both directions count in 400-year eras of 146,097 days from 0000-03-01,
// each year starting in March so that the leap day comes last; 719,468 is
// the day 1970-01-01 in that count.
namespace {
const int64_t DAYS_PER_ERA = 146097;
const int64_t EPOCH_FROM_ERA_START = 719468;
const int64_t SECONDS_PER_DAY = 86400;
}  // namespace

int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    if (month <= 2)
        --year;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (int64_t(month) + (month > 2 ? -3 : 9)) + 2) / 5 + int64_t(day) - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * DAYS_PER_ERA + dayOfEra - EPOCH_FROM_ERA_START;
}

CivilDate civilFromDays(int64_t days) {
    const int64_t fromMarch = days + EPOCH_FROM_ERA_START;
    const int64_t era = (fromMarch >= 0 ? fromMarch : fromMarch - (DAYS_PER_ERA - 1)) / DAYS_PER_ERA;
    const int64_t dayOfEra = fromMarch - era * DAYS_PER_ERA;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    CivilDate date;
    date.day = unsigned(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    date.month = unsigned(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

void splitDays(int64_t seconds, int64_t& days, int64_t& secondOfDay) {
    days = seconds / SECONDS_PER_DAY;
    secondOfDay = seconds % SECONDS_PER_DAY;
    if (secondOfDay < 0) {
        secondOfDay += SECONDS_PER_DAY;
        --days;
    }
}
