// The directory navigator.
#include "filesys.h"

#include "escape.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Descriptors held for the levels of a very deep path would run into the
// process's limit; below this depth only the deepest level keeps one, and a
// level above it is opened again from the nearest one held when needed.
const size_t HELD_LEVELS = 64;

// O_NOFOLLOW makes the open fail when the name is a symbolic link, so no level below the root is
// entered through one.
const int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int openLevel(int parent, const char* name) { return openat(parent, name, DIRECTORY_FLAGS); }

// Always throws; the second look at the name only chooses the message.
[[noreturn]] void cannotEnter(int parent, const char* name) {
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        throw Failure(string2("Refusing to enter a symbolic link below the extraction root"));
    throw "Cannot create directory";
}

int openRoot(const char* outputDir) {
    if (outputDir == nullptr) {
        int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            throw "Cannot change directory";
        return fd;
    }
    // Without O_NOFOLLOW, unlike the levels below: the output directory itself may be a symbolic
    // link.
    int fd = open(outputDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    if (mkdir(outputDir, 0764) != 0)
        throw "Cannot create directory";
    fd = open(outputDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw "Cannot change directory";
    return fd;
}
}  // namespace

void FSPath::dump(ostream2& os) const {
    for (const string2& name : *this) {
        os << "/";
        writeEscaped(os, name.c_str());
    }
}

bool isSafeName(const char* name) {
    if (name[0] == 0 || mystl::strcmp(name, ".") == 0 || mystl::strcmp(name, "..") == 0)
        return false;
    for (const char* p = name; *p != 0; ++p)
        if (*p == '/')
            return false;
    return true;
}

// O_EXCL guarantees a newly made file, never one that stood at the name or behind a link there.
int createReplacing(int dirFd, const char* name, mode_t mode) {
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(dirFd, name, flags, mode);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    // Removes a link itself, not its target; a directory is not removed, and the call then fails
    // with errno set.
    if (unlinkat(dirFd, name, 0) != 0)
        return -1;
    return openat(dirFd, name, flags, mode);
}

FileSystem::FileSystem(const char* outputDir) : _root(openRoot(outputDir)) {}

FileSystem::~FileSystem() {
    while (!_levels.empty())
        leave();
    close(_root);
}

void FileSystem::leave() {
    int fd = _levels[_levels.size() - 1].fd;
    if (fd >= 0)
        close(fd);
    _levels.pop_back();
}

int FileSystem::chmkdir(const FSPath& path) {
    // Keeps the levels both paths share: from A/B/C to A/B/D only C is left and only D entered.
    size_t same = 0;
    while (same < path.size() && same < depth() &&
           mystl::strcmp(path[same].c_str(), _levels[same].name.c_str()) == 0)
        ++same;
    while (depth() > same)
        leave();
    for (size_t i = same; i < path.size(); ++i)
        enterBelow(path[i].c_str());
    return current();
}

int FileSystem::current() { return descriptorOf(depth()); }

// The descriptor of the level at `depth` (0 is the root), opened again from
// the nearest level above that holds one if it was let go.
int FileSystem::descriptorOf(size_t depth) {
    if (depth == 0)
        return _root;
    Level& level = _levels[depth - 1];
    if (level.fd >= 0)
        return level.fd;
    // 0 stands for the root, which always holds a descriptor, so the recursive call below returns
    // at once.
    size_t held = depth - 1;
    while (held > 0 && _levels[held - 1].fd < 0)
        --held;
    int fd = descriptorOf(held);
    bool owned = false;
    for (size_t i = held; i < depth; ++i) {
        int next = openLevel(fd, _levels[i].name.c_str());
        if (next < 0)
            cannotEnter(fd, _levels[i].name.c_str());
        // The starting descriptor belongs to its level or is the root; only those opened in this
        // loop are closed.
        if (owned)
            close(fd);
        fd = next;
        owned = true;
    }
    level.fd = fd;
    return fd;
}

void FileSystem::enterBelow(const char* name) {
    if (!isSafeName(name))
        throw Failure(string2("Refusing a directory name that would leave the extraction root"));
    int parent = current();
    // An existing name is no error yet: openLevel below decides whether it is a real directory.
    if (mkdirat(parent, name, 0764) != 0 && errno != EEXIST)
        cannotEnter(parent, name);
    int fd = openLevel(parent, name);
    if (fd < 0)
        cannotEnter(parent, name);
    // Entering the 65th level closes the 64th's descriptor, so levels 1 to 63 and the deepest keep
    // theirs.
    if (depth() >= HELD_LEVELS && _levels[depth() - 1].fd >= 0) {
        close(_levels[depth() - 1].fd);
        _levels[depth() - 1].fd = -1;
    }
    _levels.push_back(Level{string2(name), fd});
}

int FileSystem::openBelow(const FSPath& path) {
    int fd = _root;
    for (size_t i = 0; i < path.size(); ++i) {
        int next = isSafeName(path[i].c_str()) ? openLevel(fd, path[i].c_str()) : -1;
        // The parent is closed whether or not the next open succeeded, but _root stays open for
        // the navigator.
        if (fd != _root)
            close(fd);
        if (next < 0)
            return -1;
        fd = next;
    }
    // An empty path gives a duplicate of the root, so the caller can close the result in each
    // case.
    return fd == _root ? fcntl(_root, F_DUPFD_CLOEXEC, 0) : fd;
}
