// Attributes from ISO 9660 records.
#include "iso/recordattributes.h"

#include "support/calendar.h"

namespace {
// Builds a file's host attributes from its directory record, taking mode with owner, and times, as
// two separate choices: each comes from Rock Ridge if present, else from a default or the
// recording date.
const uint32_t PERMISSIONS = 0777;
const uint32_t SPECIAL_BITS = 07000;
}  // namespace

bool recordingTime(const SFile& record, int64_t& seconds) {
    // Second 60 admits a leap second; on failure `seconds` is left untouched.
    if (record.month < 1 || record.month > 12 || record.day < 1 || record.day > 31 || record.hour > 23 ||
        record.min > 59 || record.sec > 60)
        return false;
    int64_t days = daysFromCivil(1900 + int64_t(record.year), record.month, record.day);
    // Local time less its offset is UTC: 12:00 at +4 quarter hours becomes 11:00.
    seconds = days * 86400 + record.hour * 3600 + record.min * 60 + record.sec -
              int64_t(isoZoneMinutes(record.timezone)) * 60;
    return true;
}

HostAttributes attributesOf(const DirEntry& e, bool isDirectory, mode_t umask) {
    HostAttributes a;
    mystl::memset(&a, 0, sizeof(a));
    const RecordExtras* x = e.extras();
    if (x != nullptr && x->has(RecordExtras::ATTRIBUTES)) {
        // The mask drops the file type bits, so 0100644 becomes 0644; `umask` is not applied to a
        // recorded mode.
        a.mode = x->mode & (PERMISSIONS | SPECIAL_BITS);
        a.hasOwner = true;
        a.uid = x->uid;
        a.gid = x->gid;
    } else {
        a.mode = (isDirectory ? 0755u : 0644u) & ~uint32_t(umask);
    }
    if (x != nullptr && x->has(RecordExtras::MODIFIED)) {
        a.hasTimes = true;
        a.modified = x->modified;
        a.modifiedNanoseconds = x->modifiedNanoseconds;
        a.accessed = x->has(RecordExtras::ACCESSED) ? x->accessed : x->modified;
        a.accessedNanoseconds = x->has(RecordExtras::ACCESSED) ? x->accessedNanoseconds : x->modifiedNanoseconds;
    } else if (recordingTime(e.dir(), a.modified)) {
        a.hasTimes = true;
        a.accessed = a.modified;
    }
    return a;
}
