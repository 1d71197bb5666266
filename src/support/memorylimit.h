// How much more memory this process may take before the host refuses it: the
// limits on its address space and its data (ulimit -v, ulimit -d) less what
// it holds already. Helpers that only speed the work up (threads and their
// buffers) take what is spare, so a limit that one thread meets is met by
// many too.
#ifndef QUORVEL_MEMORYLIMIT_H
#define QUORVEL_MEMORYLIMIT_H

#include "support/common.h"

// The bytes the process may still map, or UINT64_MAX when no limit is set.
uint64_t spareMemory();

#endif
