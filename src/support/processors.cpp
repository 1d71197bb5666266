// The processors a run may use.
#include "support/processors.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {
// Room for a control group's directory and the name of a setting in it.
const size_t LONGEST_DIR = 1024;

// The start of a small file of the kernel's (a control group's setting, or
// the process's membership) in `text`, up to `room` - 1 bytes and a zero
// byte; empty when it cannot be read.
void readSmallFile(const char* path, char* text, size_t room) {
    text[0] = 0;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t n = ::read(fd, text, room - 1);
    ::close(fd);
    text[n > 0 ? size_t(n) : 0] = 0;
}

// The setting `name` of the group at `dir` (at most LONGEST_DIR bytes).
string2 setting(const char* dir, const char* name) {
    char path[LONGEST_DIR + 64];
    size_t n = mystl::strlen(dir);
    mystl::memcpy(path, dir, n);
    mystl::strcpy(path + n, name);
    char text[64];
    readSmallFile(path, text, sizeof(text));
    return string2(text);
}

// A number at `p`, its end in `end`; false when there is none or it is too
// large to be a quota.
bool readNumber(const char* p, const char*& end, uint64_t& n) {
    n = 0;
    end = p;
    for (; *end >= '0' && *end <= '9'; ++end) {
        if (n > (uint64_t(1) << 40))
            return false;
        n = n * 10 + uint64_t(*end - '0');
    }
    return end != p;
}

unsigned processorsOf(uint64_t quota, uint64_t period) {
    if (period == 0)
        return 0;
    uint64_t processors = (quota + period - 1) / period;
    return processors < 1 ? 1 : processors > 4096 ? 4096 : unsigned(processors);
}

// cgroup v2: "max 100000" sets no quota, "150000 100000" one and a half
// processors.
unsigned quotaV2(const char* dir) {
    string2 text = setting(dir, "/cpu.max");
    const char* end = nullptr;
    uint64_t quota = 0;
    uint64_t period = 0;
    if (!readNumber(text.c_str(), end, quota) || *end != ' ' || !readNumber(end + 1, end, period))
        return 0;
    return processorsOf(quota, period);
}

// cgroup v1: a quota of -1 sets none.
unsigned quotaV1(const char* dir) {
    const char* end = nullptr;
    uint64_t quota = 0;
    uint64_t period = 0;
    string2 quotaText = setting(dir, "/cpu.cfs_quota_us");
    string2 periodText = setting(dir, "/cpu.cfs_period_us");
    if (!readNumber(quotaText.c_str(), end, quota) || !readNumber(periodText.c_str(), end, period))
        return 0;
    return processorsOf(quota, period);
}

unsigned lower(unsigned limit, unsigned quota) { return quota != 0 && (limit == 0 || quota < limit) ? quota : limit; }

// The least quota of the group at `root` + `hierarchy` + `path` and of
// every group above it up to the hierarchy's own; a path longer than
// LONGEST_DIR is not followed.
unsigned leastQuota(const char* root, const char* hierarchy, size_t hierarchyLength, const char* path,
                    size_t length, bool v2) {
    size_t rootLength = mystl::strlen(root);
    if (rootLength + hierarchyLength + length > LONGEST_DIR)
        return 0;
    char dir[LONGEST_DIR + 1];
    mystl::memcpy(dir, root, rootLength);
    mystl::memcpy(dir + rootLength, hierarchy, hierarchyLength);
    size_t top = rootLength + hierarchyLength;
    mystl::memcpy(dir + top, path, length);
    size_t end = top + length;
    unsigned limit = 0;
    // Each round cuts the last level, so it ends at the hierarchy's root.
    while (true) {
        while (end > top && dir[end - 1] == '/')
            --end;
        dir[end] = 0;
        limit = lower(limit, v2 ? quotaV2(dir) : quotaV1(dir));
        if (end <= top)
            return limit;
        while (end > top && dir[end - 1] != '/')
            --end;
    }
}

// Whether the comma-separated list of controllers [from, to) holds "cpu".
bool holdsCpu(const char* from, const char* to) {
    for (const char* p = from; p < to;) {
        const char* q = p;
        while (q < to && *q != ',')
            ++q;
        if (q - p == 3 && mystl::strncmp(p, "cpu", 3) == 0)
            return true;
        p = q + 1;
    }
    return false;
}
}  // namespace

// Each line of the membership is "ID:CONTROLLERS:PATH"; v2's has no
// controllers, v1 mounts each hierarchy under its controllers' names.
unsigned cgroupCpuLimit(const char* root, const char* membership) {
    unsigned limit = 0;
    for (const char* line = membership; *line != 0;) {
        const char* end = line;
        while (*end != 0 && *end != '\n')
            ++end;
        const char* first = line;
        while (first < end && *first != ':')
            ++first;
        const char* second = first < end ? first + 1 : end;
        while (second < end && *second != ':')
            ++second;
        if (second < end) {
            const char* path = second + 1;
            size_t length = size_t(end - path);
            if (second == first + 1) {
                // v2 alone is mounted at the root, beside v1 at "unified".
                limit = lower(limit, leastQuota(root, "", 0, path, length, true));
                limit = lower(limit, leastQuota(root, "/unified", 8, path, length, true));
            } else if (holdsCpu(first + 1, second)) {
                char hierarchy[LONGEST_DIR + 1];
                size_t n = size_t(second - first);
                if (n > LONGEST_DIR)
                    n = LONGEST_DIR;
                hierarchy[0] = '/';
                mystl::memcpy(hierarchy + 1, first + 1, n - 1);
                limit = lower(limit, leastQuota(root, hierarchy, n, path, length, false));
            }
        }
        line = *end == 0 ? end : end + 1;
    }
    return limit;
}

unsigned usableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    unsigned processors = online < 1 ? 1 : unsigned(online);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        processors = unsigned(CPU_COUNT(&allowed));
    // A process belongs to a dozen hierarchies, each line under 200 bytes.
    char membership[8192];
    readSmallFile("/proc/self/cgroup", membership, sizeof(membership));
    unsigned quota = cgroupCpuLimit("/sys/fs/cgroup", membership);
    return lower(processors, quota);
}
