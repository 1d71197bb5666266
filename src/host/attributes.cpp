// Attributes restored on the host.
#include "host/attributes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const uint32_t PERMISSIONS = 0777;

struct timespec timeOf(int64_t seconds, uint32_t nanoseconds) {
    struct timespec t;
    t.tv_sec = time_t(seconds);
    t.tv_nsec = long(nanoseconds);
    return t;
}
}  // namespace

mode_t processUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Setuid, setgid and sticky bits are left out; applyAttributes adds them later for `asRoot`.
mode_t creationMode(const HostAttributes& a) { return mode_t(a.mode & PERMISSIONS); }

bool applyAttributes(int fd, const HostAttributes& a, bool asRoot, mode_t created) {
    bool owned = asRoot && a.hasOwner;
    // A refusal here leaves mode and times untouched.
    if (owned && fchown(fd, uid_t(a.uid), gid_t(a.gid)) != 0)
        return false;
    // Changing the owner clears setuid and setgid, so the mode comes after.
    uint32_t mode = asRoot ? a.mode : a.mode & PERMISSIONS;
    // With `asRoot`, mode 04755 on a file created as 0755 still needs the fchmod; 0644 created as
    // 0644 does not. The default `created` equals no permission value.
    if (mode != uint32_t(created) && fchmod(fd, mode_t(mode)) != 0)
        return false;
    if (!a.hasTimes)
        return true;
    // Access time first, as futimens expects. Data written after this would move the modification
    // time again, so the file must be complete.
    struct timespec times[2] = {timeOf(a.accessed, a.accessedNanoseconds), timeOf(a.modified, a.modifiedNanoseconds)};
    return futimens(fd, times) == 0;
}

bool applyTimesAt(int dirFd, const char* name, const HostAttributes& a) {
    if (!a.hasTimes)
        return true;
    struct timespec times[2] = {timeOf(a.accessed, a.accessedNanoseconds), timeOf(a.modified, a.modifiedNanoseconds)};
    return utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW) == 0;
}
