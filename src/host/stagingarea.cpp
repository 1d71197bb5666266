// The private directory of links and special files being finished.
#include "host/stagingarea.h"

#include "host/filesys.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const StagingArea::ENTRY = "entry";

namespace {
// A name no image can foresee, so that no entry of the tree is in its way
// and no other process can have made it first.
const int MOST_TRIES = 16;

string2 randomName() {
    uint8_t bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    ssize_t got = getrandom(bytes, sizeof(bytes), 0);
    if (got != ssize_t(sizeof(bytes))) {
        uint64_t mixed = uint64_t(getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(time(nullptr));
        for (size_t i = 0; i < sizeof(bytes); ++i)
            bytes[i] = uint8_t(mixed >> (8 * i));
    }
    const char* digits = "0123456789abcdef";
    const char* prefix = ".quorvel-staging-";
    char text[64];
    size_t n = mystl::strlen(prefix);
    mystl::memcpy(text, prefix, n);
    for (uint8_t b : bytes) {
        text[n++] = digits[b >> 4];
        text[n++] = digits[b & 15];
    }
    text[n] = 0;
    return string2(text);
}

// Made by this process and reachable by no other user: a directory another
// process put in its place fails this.
bool isPrivate(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}
}  // namespace

StagingArea::StagingArea(int rootFd) : _root(rootFd) {}

// A run that ends early still takes its private directories away.
StagingArea::~StagingArea() {
    int ignored = 0;
    removeStages(nullptr, ignored);
}

StagingArea::Step StagingArea::make(int dirFd, const char* name, const Entry& entry, const HostAttributes& a,
                                     bool asRoot) {
    struct stat dir;
    if (fstat(dirFd, &dir) != 0)
        return Step::CREATE;
    for (const Stage& stage : _stages)
        if (stage.parentDevice == uint64_t(dir.st_dev) && stage.parentInode == uint64_t(dir.st_ino))
            return makeIn(stage, dirFd, name, entry, a, asRoot);
    // Out of descriptors is no lasting refusal: the root is tried again for
    // the next entry, as it would have been had a descriptor been free.
    if (_rootStage == NONE && makeStage(_root, false))
        _rootStage = _stages.size() - 1;
    else if (_rootStage == NONE && errno != EMFILE && errno != ENFILE)
        _rootStage = REFUSED;
    if (_rootStage == NONE)
        return Step::CREATE;
    if (_rootStage != REFUSED) {
        Step step = makeIn(_stages[_rootStage], dirFd, name, entry, a, asRoot);
        if (step != Step::CREATE || errno != EXDEV)
            return step;
    }
    int parent = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (parent < 0)
        return Step::CREATE;
    if (!makeStage(parent, true))
        return Step::CREATE;
    return makeIn(_stages[_stages.size() - 1], dirFd, name, entry, a, asRoot);
}

// Another process that renames the new directory away and puts one of its
// own in its place between making and opening it is caught by the owner
// and mode, and another name is tried.
bool StagingArea::makeStage(int parentFd, bool ownsParent) {
    struct stat parent;
    int err = fstat(parentFd, &parent) == 0 ? 0 : errno;
    for (int tries = 0; tries < MOST_TRIES && err == 0; ++tries) {
        string2 name = randomName();
        if (mkdirat(parentFd, name.c_str(), 0700) != 0) {
            err = errno == EEXIST ? 0 : errno;
            continue;
        }
        int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Gone from its name, it was moved away; any other failure (no
        // descriptor left) would meet every other name as well, and the
        // directory just made is taken away again rather than left behind.
        if (fd < 0 && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
            err = errno;
            unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
            break;
        }
        struct stat st;
        // A umask that takes the owner's own bits would leave it unusable.
        bool made = fd >= 0 && fstat(fd, &st) == 0 && isPrivate(st) && fchmod(fd, 0700) == 0;
        if (fd >= 0)
            close(fd);
        if (!made)
            continue;
        _stages.push_back(Stage{parentFd, uint64_t(parent.st_dev), uint64_t(parent.st_ino), name,
                                uint64_t(st.st_dev), uint64_t(st.st_ino)});
        return true;
    }
    if (ownsParent)
        close(parentFd);
    errno = err != 0 ? err : EEXIST;
    return false;
}

// The private directory, opened again and found to be the one made.
int StagingArea::openStage(const Stage& stage) {
    int fd = openat(stage.parentFd, stage.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && isPrivate(st) && sameFile(st, stage.device, stage.inode))
        return fd;
    close(fd);
    errno = EPERM;
    return -1;
}

StagingArea::Step StagingArea::makeIn(const Stage& stage, int dirFd, const char* name, const Entry& entry,
                                       const HostAttributes& a, bool asRoot) {
    int stageFd = openStage(stage);
    if (stageFd < 0)
        return Step::CREATE;
    unlinkat(stageFd, ENTRY, 0);
    bool made = entry.target != nullptr ? symlinkat(entry.target, stageFd, ENTRY) == 0
                                        : mknodat(stageFd, ENTRY, entry.mode, entry.device) == 0;
    if (!made) {
        int err = errno;
        close(stageFd);
        errno = err;
        return Step::CREATE;
    }
    bool finished = finish(stageFd, entry, a, asRoot);
    int finishError = errno;
    if (renameat(stageFd, ENTRY, dirFd, name) != 0) {
        int err = errno;
        unlinkat(stageFd, ENTRY, 0);
        close(stageFd);
        errno = err;
        return Step::CREATE;
    }
    close(stageFd);
    errno = finishError;
    return finished ? Step::DONE : Step::FINISH;
}

// The owner first, since changing it clears setuid and setgid. Nothing but
// this process can put another file at the entry's name here, so a node's
// mode is set by name: not following a link would cost a descriptor, which
// a run under a tight limit may not have.
bool StagingArea::finish(int stageFd, const Entry& entry, const HostAttributes& a, bool asRoot) {
    if (asRoot && a.hasOwner && fchownat(stageFd, ENTRY, uid_t(a.uid), gid_t(a.gid), AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    uint32_t mode = asRoot ? a.mode : a.mode & 0777;
    if (entry.target == nullptr && fchmodat(stageFd, ENTRY, mode_t(mode), 0) != 0)
        return false;
    return applyTimesAt(stageFd, ENTRY, a);
}

int StagingArea::removeAll(ostream2& err) {
    int failures = 0;
    removeStages(&err, failures);
    return failures;
}

namespace {
const char* const MOVED = "it was moved or replaced";

bool isMoved(int error) { return error == EPERM || error == ENOENT || error == ENOTDIR || error == ELOOP; }
}  // namespace

// A private directory is empty once its entry has been renamed out of it,
// and is then removed by name, found to be the one made: that takes no
// descriptor, which a run at its descriptor limit may not have left.
const char* StagingArea::removeStage(const Stage& stage) {
    struct stat st;
    if (fstatat(stage.parentFd, stage.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return isMoved(errno) ? MOVED : strerror(errno);
    if (!isPrivate(st) || !sameFile(st, stage.device, stage.inode))
        return MOVED;
    if (unlinkat(stage.parentFd, stage.name.c_str(), AT_REMOVEDIR) == 0)
        return nullptr;
    if (errno != ENOTEMPTY && errno != EEXIST)
        return strerror(errno);
    int fd = openStage(stage);
    if (fd < 0)
        return isMoved(errno) ? MOVED : strerror(errno);
    unlinkat(fd, ENTRY, 0);
    close(fd);
    return unlinkat(stage.parentFd, stage.name.c_str(), AT_REMOVEDIR) == 0 ? nullptr : strerror(errno);
}

// A private directory that another process renamed away or put another in
// the place of is not touched, and is named.
void StagingArea::removeStages(ostream2* err, int& failures) {
    for (Stage& stage : _stages) {
        const char* why = removeStage(stage);
        if (why != nullptr && err != nullptr) {
            *err << "Cannot remove the private directory " << stage.name.c_str() << ": " << why << "\n";
            ++failures;
        }
        if (stage.parentFd != _root)
            close(stage.parentFd);
    }
    _stages.clear();
}
