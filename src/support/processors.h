// How many processors this process may run on: the ones its affinity mask
// allows, and no more than its control group's CPU quota gives it, so that a
// run under taskset or in a container starts no more threads than can run.
#ifndef QUORVEL_PROCESSORS_H
#define QUORVEL_PROCESSORS_H

#include "support/common.h"

// The processors the affinity mask allows, lowered to the CPU quota of the
// control groups (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us over
// cpu.cfs_period_us, rounded up); at least 1.
unsigned usableProcessors();

// The CPU quota, in processors rounded up, that the control groups below
// `root` set on the group that `membership` (the text of /proc/self/cgroup)
// names and on every group above it, the least of them; 0 when none sets one.
unsigned cgroupCpuLimit(const char* root, const char* membership);

#endif
