// The memory a process may still take.
#include "support/memorylimit.h"

#include <cstdio>
#include <sys/resource.h>

namespace {
// A field of /proc/self/status in kibibytes ("VmSize:   1234 kB"), or
// UINT64_MAX when it cannot be read.
uint64_t statusKibibytes(const char* field) {
    FILE* f = fopen("/proc/self/status", "re");
    if (f == nullptr)
        return UINT64_MAX;
    char line[256];
    size_t n = mystl::strlen(field);
    uint64_t value = UINT64_MAX;
    while (fgets(line, sizeof(line), f) != nullptr) {
        if (mystl::strncmp(line, field, n) != 0 || line[n] != ':')
            continue;
        unsigned long long kib = 0;
        if (sscanf(line + n + 1, "%llu", &kib) == 1)
            value = kib;
        break;
    }
    fclose(f);
    return value;
}

// What is left below the limit `resource` sets on the mapping that the
// status field measures. A usage that cannot be read counts as the whole
// limit spent but a quarter, so that a guess errs on the side of less.
uint64_t spareBelow(int resource, const char* field) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    uint64_t cap = uint64_t(limit.rlim_cur);
    uint64_t used = statusKibibytes(field);
    if (used == UINT64_MAX)
        return cap / 4;
    used *= 1024;
    return used < cap ? cap - used : 0;
}
}  // namespace

uint64_t spareMemory() {
    uint64_t space = spareBelow(RLIMIT_AS, "VmSize");
    uint64_t data = spareBelow(RLIMIT_DATA, "VmData");
    return space < data ? space : data;
}
