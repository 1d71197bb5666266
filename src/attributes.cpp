// Attributes restored on the host.
#include "attributes.h"

#include "calendar.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const uint32_t PERMISSIONS = 0777;
const uint32_t SPECIAL_BITS = 07000;

// The casts fit the 64-bit seconds and 32-bit nanoseconds to the platform's timespec fields.
struct timespec timeOf(int64_t seconds, uint32_t nanoseconds) {
    struct timespec t;
    t.tv_sec = time_t(seconds);
    t.tv_nsec = long(nanoseconds);
    return t;
}
}  // namespace

// Leaves `seconds` untouched when a field is out of range, so a caller must look at the result
// first.
bool recordingTime(const SFile& record, int64_t& seconds) {
    if (record.month < 1 || record.month > 12 || record.day < 1 || record.day > 31 || record.hour > 23 ||
        record.min > 59 || record.sec > 60)
        return false;
    int64_t days = daysFromCivil(1900 + int64_t(record.year), record.month, record.day);
    // The fields are local time, so the zone is taken off to reach UTC: 12:00 with a zone of +60
    // minutes becomes 11:00.
    seconds = days * 86400 + record.hour * 3600 + record.min * 60 + record.sec -
              int64_t(isoZoneMinutes(record.timezone)) * 60;
    return true;
}

mode_t processUmask() {
    // umask can be read only by setting it, so it is 0 until the next line puts it back; call this
    // before any thread that creates files starts.
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

HostAttributes attributesOf(const DirEntry& e, bool isDirectory, mode_t umask) {
    HostAttributes a;
    // Unset fields must read as no owner, no times and zero nanoseconds.
    mystl::memset(&a, 0, sizeof(a));
    const RecordExtras* x = e.extras();
    if (x != nullptr && x->has(RecordExtras::ATTRIBUTES)) {
        a.mode = x->mode & (PERMISSIONS | SPECIAL_BITS);
        a.hasOwner = true;
        a.uid = x->uid;
        a.gid = x->gid;
    } else {
        // Only these default modes obey the umask; a recorded mode is taken as it is. With umask
        // 027 a directory gets 0750 and a file 0640.
        a.mode = (isDirectory ? 0755u : 0644u) & ~uint32_t(umask);
    }
    if (x != nullptr && x->has(RecordExtras::MODIFIED)) {
        a.hasTimes = true;
        a.modified = x->modified;
        a.modifiedNanoseconds = x->modifiedNanoseconds;
        // Without a recorded access time, the modification time stands in for both.
        a.accessed = x->has(RecordExtras::ACCESSED) ? x->accessed : x->modified;
        a.accessedNanoseconds = x->has(RecordExtras::ACCESSED) ? x->accessedNanoseconds : x->modifiedNanoseconds;
    } else if (recordingTime(e.dir(), a.modified)) {
        a.hasTimes = true;
        a.accessed = a.modified;
    }
    return a;
}

// Leaves out setuid, setgid and sticky, which applyAttributes adds later, and only for root.
mode_t creationMode(const HostAttributes& a) { return mode_t(a.mode & PERMISSIONS); }

bool applyAttributes(int fd, const HostAttributes& a, bool asRoot, mode_t created) {
    bool owned = asRoot && a.hasOwner;
    if (owned && fchown(fd, uid_t(a.uid), gid_t(a.gid)) != 0)
        return false;
    // Changing the owner clears setuid and setgid, so the mode comes after.
    uint32_t mode = asRoot ? a.mode : a.mode & PERMISSIONS;
    // `created` is the mode the file already has, so an equal mode saves the call.
    if (mode != uint32_t(created) && fchmod(fd, mode_t(mode)) != 0)
        return false;
    if (!a.hasTimes)
        return true;
    struct timespec times[2] = {timeOf(a.accessed, a.accessedNanoseconds), timeOf(a.modified, a.modifiedNanoseconds)};
    return futimens(fd, times) == 0;
}

bool applyTimesAt(int dirFd, const char* name, const HostAttributes& a) {
    if (!a.hasTimes)
        return true;
    struct timespec times[2] = {timeOf(a.accessed, a.accessedNanoseconds), timeOf(a.modified, a.modifiedNanoseconds)};
    // The flag sets the times of a symbolic link itself, not of its target.
    return utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW) == 0;
}
