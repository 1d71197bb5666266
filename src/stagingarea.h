// The private directory where --preserve makes symbolic links and special
// files: each is made there, given its mode, owner and times, and only then
// renamed to its name in the tree. No other user can reach a name in a
// directory of mode 0700, so an attribute is never set on a file that
// another process put in the place of one the extraction made.
#ifndef QUORVEL_STAGINGAREA_H
#define QUORVEL_STAGINGAREA_H

#include "attributes.h"
#include "common.h"

#include <sys/types.h>

class StagingArea {
public:
    // The name an entry has while it is being finished.
    static const char* const ENTRY;

    // `rootFd` (not owned) is the extraction root, where the private
    // directory is made when it is first needed.
    explicit StagingArea(int rootFd);
    StagingArea(const StagingArea&) = delete;
    StagingArea& operator=(const StagingArea&) = delete;
    ~StagingArea();

    // The private directory on the file system of `dirFd`, made when first
    // asked for: a rename does not cross file systems, so a directory of the
    // tree on another one (a mount point) gets one of its own inside it.
    // -1 with errno set when it cannot be made. What stands at ENTRY in it
    // (left by a failure) is removed.
    int stageFor(int dirFd);
    // What to make: a symbolic link to `target`, or else a node of `mode`
    // (its type and permissions) and `device`.
    struct Entry {
        const char* target;
        mode_t mode;
        dev_t device;
    };
    // The step that failed, if one did, with errno set.
    enum class Step { DONE, CREATE, FINISH };
    // Makes the entry here, gives it `a` (the mode to a node alone, the
    // owner only `asRoot`), and renames it to `name` in `dirFd`, replacing
    // what stands there unless that is a directory. An entry whose
    // attributes could not all be given is still put in its place.
    Step make(int dirFd, const char* name, const Entry& entry, const HostAttributes& a, bool asRoot);
    // Removes the private directories; one that cannot be removed is named
    // on `err`, as it stays in the tree. Returns how many were named.
    int removeAll(ostream2& err);

private:
    struct Stage {
        uint64_t device;
        int parentFd;  // owned
        string2 name;
        int fd;        // owned
        uint64_t inode;
    };
    int makeStage(int parentFd, uint64_t device);
    void removeStages(ostream2* err, int& failures);
    bool finish(int stageFd, const Entry& entry, const HostAttributes& a, bool asRoot);

    int _root;
    mystl::vector<Stage> _stages;
};

#endif
