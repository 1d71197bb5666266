// The private directory where --preserve makes symbolic links and special
// files: each is made there, given its mode, owner and times, and only then
// renamed to its name in the tree. No other user can reach a name in a
// directory of mode 0700, so an attribute is never set on a file that
// another process put in the place of one the extraction made.
#ifndef QUORVEL_STAGINGAREA_H
#define QUORVEL_STAGINGAREA_H

#include "host/attributes.h"
#include "support/common.h"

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

    // What to make: a symbolic link to `target`, or else a node of `mode`
    // (its type and permissions) and `device`.
    struct Entry {
        const char* target;
        mode_t mode;
        dev_t device;
    };
    // The step that failed, if one did, with errno set.
    enum class Step { DONE, CREATE, FINISH };
    // Makes the entry in a private directory, gives it `a` (the mode to a
    // node alone, the owner only `asRoot`), and renames it to `name` in
    // `dirFd`, replacing what stands there unless that is a directory. An
    // entry whose attributes could not all be given is still put in its
    // place. The private directory is the root's, or, where a rename from
    // there cannot reach `dirFd` (another file system, a bind mount) or the
    // root cannot hold one, one made inside `dirFd`.
    Step make(int dirFd, const char* name, const Entry& entry, const HostAttributes& a, bool asRoot);
    // Removes the private directories; one that cannot be removed is named
    // on `err`, as it stays in the tree. Returns how many were named.
    int removeAll(ostream2& err);

private:
    // A private directory: the directory it stands in (the root, whose
    // descriptor is not owned, or a directory of the tree), its name, and
    // the directory it is. No descriptor of it is held between entries, so
    // it costs a run under a tight descriptor limit nothing.
    struct Stage {
        int parentFd;
        uint64_t parentDevice;
        uint64_t parentInode;
        string2 name;
        uint64_t device;
        uint64_t inode;
    };
    bool makeStage(int parentFd, bool ownsParent);
    int openStage(const Stage& stage);
    Step makeIn(const Stage& stage, int dirFd, const char* name, const Entry& entry, const HostAttributes& a,
                bool asRoot);
    bool finish(int stageFd, const Entry& entry, const HostAttributes& a, bool asRoot);
    const char* removeStage(const Stage& stage);
    void removeStages(ostream2* err, int& failures);

    int _root;
    mystl::vector<Stage> _stages;
    // The root's private directory among them, NONE before it is made, or
    // REFUSED when it cannot be.
    static const size_t NONE = SIZE_MAX;
    static const size_t REFUSED = SIZE_MAX - 1;
    size_t _rootStage = NONE;
};

#endif
