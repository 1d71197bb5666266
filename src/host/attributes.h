// What --preserve restores on the host: the mode, owner and times of a file,
// a directory or a link, and how they are given to what was made.
#ifndef QUORVEL_ATTRIBUTES_H
#define QUORVEL_ATTRIBUTES_H

#include "support/common.h"

#include <sys/types.h>

struct HostAttributes {
    uint32_t mode;  // permission bits, setuid, setgid and sticky included
    bool hasOwner;
    uint32_t uid;
    uint32_t gid;
    bool hasTimes;
    int64_t modified;
    uint32_t modifiedNanoseconds;
    int64_t accessed;
    uint32_t accessedNanoseconds;
};

// The mask this process creates files and directories under. Reading it
// means setting it, so it is set back at once: read it before any thread
// that creates files starts.
mode_t processUmask();

// The mode to create a file with so that, less `umask`, it needs no change.
mode_t creationMode(const HostAttributes& a);

// Applies them through a descriptor: mode and times always, the owner and
// the setuid, setgid and sticky bits only for `asRoot`; a mode the file was
// already created with (`created`, after the umask) is left alone. False
// (errno set) when the host refuses one.
bool applyAttributes(int fd, const HostAttributes& a, bool asRoot, mode_t created = mode_t(-1));

// Gives the times alone to `name` in `dirFd`, a link itself rather than
// what it leads to. By name: only for a directory no other process can
// reach, where the name is sure to be the file this process made.
bool applyTimesAt(int dirFd, const char* name, const HostAttributes& a);

#endif
