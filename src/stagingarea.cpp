// The private directory of links and special files being finished.
#include "stagingarea.h"

#include "filesys.h"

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
}  // namespace

StagingArea::StagingArea(int rootFd) : _root(rootFd) {}

// A run that ends early still takes its private directories away.
StagingArea::~StagingArea() {
    int ignored = 0;
    removeStages(nullptr, ignored);
}

int StagingArea::stageFor(int dirFd) {
    struct stat st;
    if (fstat(dirFd, &st) != 0)
        return -1;
    for (const Stage& stage : _stages)
        if (stage.device == uint64_t(st.st_dev)) {
            if (unlinkat(stage.fd, ENTRY, 0) != 0 && errno != ENOENT)
                return -1;
            return stage.fd;
        }
    struct stat root;
    if (fstat(_root, &root) != 0)
        return -1;
    return makeStage(root.st_dev == st.st_dev ? _root : dirFd, uint64_t(st.st_dev));
}

int StagingArea::makeStage(int parentFd, uint64_t device) {
    int parent = fcntl(parentFd, F_DUPFD_CLOEXEC, 0);
    if (parent < 0)
        return -1;
    for (int tries = 0; tries < MOST_TRIES; ++tries) {
        string2 name = randomName();
        if (mkdirat(parent, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            int err = errno;
            if (fd >= 0)
                close(fd);
            unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            errno = err;
            break;
        }
        _stages.push_back(Stage{device, parent, name, fd, uint64_t(st.st_ino)});
        return fd;
    }
    int err = errno;
    close(parent);
    errno = err;
    return -1;
}

StagingArea::Step StagingArea::make(int dirFd, const char* name, const Entry& entry, const HostAttributes& a,
                                     bool asRoot) {
    int stageFd = stageFor(dirFd);
    if (stageFd < 0)
        return Step::CREATE;
    bool made = entry.target != nullptr ? symlinkat(entry.target, stageFd, ENTRY) == 0
                                        : mknodat(stageFd, ENTRY, entry.mode, entry.device) == 0;
    if (!made)
        return Step::CREATE;
    bool finished = finish(stageFd, entry, a, asRoot);
    int finishError = errno;
    if (renameat(stageFd, ENTRY, dirFd, name) != 0) {
        int err = errno;
        unlinkat(stageFd, ENTRY, 0);
        errno = err;
        return Step::CREATE;
    }
    errno = finishError;
    return finished ? Step::DONE : Step::FINISH;
}

// The owner first, since changing it clears setuid and setgid. Nothing but
// this process can put another file at the entry's name here.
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

// A private directory renamed away by another process is left where it
// went; one whose name now stands for another directory is not touched.
void StagingArea::removeStages(ostream2* err, int& failures) {
    for (Stage& stage : _stages) {
        unlinkat(stage.fd, ENTRY, 0);
        struct stat st;
        bool same = fstatat(stage.parentFd, stage.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    sameFile(st, stage.device, stage.inode);
        if (same && unlinkat(stage.parentFd, stage.name.c_str(), AT_REMOVEDIR) != 0 && err != nullptr) {
            *err << "Cannot remove the private directory " << stage.name.c_str() << ": " << strerror(errno) << "\n";
            ++failures;
        }
        close(stage.fd);
        close(stage.parentFd);
    }
    _stages.clear();
}
