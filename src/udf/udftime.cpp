// UDF timestamps.
#include "udf/udftime.h"

#include "support/calendar.h"

namespace {
const uint32_t TYPE_LOCAL = 1;
const int32_t ZONE_UNSPECIFIED = -2047;
const int32_t ZONE_LIMIT = 1440;  // minutes either side of UTC

// Sign-extends the low 12 bits: 0xFC4 is 4036, and 4036 - 4096 gives -60, an hour west of UTC;
// 0x801 gives -2047, the unspecified zone.
int32_t zoneMinutes(uint16_t typeAndZone) {
    int32_t zone = int32_t(typeAndZone & 0x0FFF);
    return zone >= 0x800 ? zone - 0x1000 : zone;
}
}  // namespace

UdfTime decodeUdfTime(const uint8_t* p) {
    UdfTime t = {0, 0, false};
    uint16_t typeAndZone = le16(p);
    int32_t year = int16_t(le16(p + 2));
    uint32_t month = p[4], day = p[5], hour = p[6], minute = p[7], second = p[8];
    uint32_t centiseconds = p[9], hundredsOfMicroseconds = p[10], microseconds = p[11];
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 ||
        centiseconds > 99 || hundredsOfMicroseconds > 99 || microseconds > 99)
        return t;
    int64_t seconds = daysFromCivil(year, month, day) * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
    int32_t zone = zoneMinutes(typeAndZone);
    // A zone of 60 takes 3600 seconds off. A zone more than a day either way is ignored, not
    // treated as an error, and the fields then count as UTC.
    if ((typeAndZone >> 12) == TYPE_LOCAL && zone != ZONE_UNSPECIFIED && zone >= -ZONE_LIMIT && zone <= ZONE_LIMIT)
        seconds -= int64_t(zone) * 60;
    t.seconds = seconds;
    // At most 990000000 + 9900000 + 99000 = 999999000, so the sum stays below one second.
    t.nanoseconds = centiseconds * 10000000 + hundredsOfMicroseconds * 100000 + microseconds * 1000;
    t.known = true;
    return t;
}
