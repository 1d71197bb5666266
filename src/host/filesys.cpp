// The directory navigator.
#include "host/filesys.h"

#include "support/escape.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Descriptors held for the levels of a very deep path would run into the
// process's limit; below this depth only the deepest level keeps one, and a
// level above it is opened again from the nearest one held when needed.
const size_t HELD_LEVELS = 64;

const int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int openLevel(int parent, const char* name) { return openat(parent, name, DIRECTORY_FLAGS); }

// A message's text, of any length, collected where a string2 would cut it.
class MessageText : public ostream2 {
public:
    MessageText() { _bytes.push_back(0); }
    const char* c_str() const { return &_bytes[0]; }

protected:
    void emit(const char* s, size_t n) override {
        _bytes.pop_back();
        for (size_t i = 0; i < n; ++i)
            _bytes.push_back(s[i]);
        _bytes.push_back(0);
    }

private:
    mystl::vector<char> _bytes;
};

// The working directory or the output directory as given; `err` is why it
// could not be opened or made.
[[noreturn]] void rootFailure(const char* text, const char* outputDir, int err) {
    throw Failure(text, outputDir == nullptr ? "." : outputDir, ::strerror(err));
}

int openRoot(const char* outputDir) {
    if (outputDir == nullptr) {
        int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            rootFailure("Cannot change directory", outputDir, errno);
        return fd;
    }
    int fd = open(outputDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    // A plain file of that name: why it cannot be opened says more than
    // that it exists.
    int openError = errno;
    if (mkdir(outputDir, 0764) != 0)
        rootFailure("Cannot create directory", outputDir, errno == EEXIST ? openError : errno);
    fd = open(outputDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        rootFailure("Cannot change directory", outputDir, errno);
    return fd;
}
}  // namespace

void FSPath::dump(ostream2& os) const {
    for (const string2& name : *this) {
        os << "/";
        writeEscaped(os, name.c_str());
    }
}

bool sameFile(const struct stat& st, uint64_t device, uint64_t inode) {
    return uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode;
}

bool FSPath::isSafe() const {
    for (const string2& name : *this)
        if (!isSafeName(name.c_str()))
            return false;
    return true;
}

bool isSafeName(const char* name) { return isSafeName(name, mystl::strlen(name)); }

bool isSafeName(const char* name, size_t n) {
    if (n == 0 || (n == 1 && name[0] == '.') || (n == 2 && name[0] == '.' && name[1] == '.'))
        return false;
    for (size_t i = 0; i < n; ++i)
        if (name[i] == '/' || name[i] == 0)
            return false;
    return true;
}

int createReplacing(int dirFd, const char* name, mode_t mode, bool* replaced) {
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(dirFd, name, flags, mode);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    if (unlinkat(dirFd, name, 0) != 0)
        return -1;
    if (replaced != nullptr)
        *replaced = true;
    return openat(dirFd, name, flags, mode);
}

FileSystem::FileSystem(const char* outputDir) : _root(openRoot(outputDir)) {}

FileSystem::~FileSystem() {
    while (!_levels.empty())
        leave();
    close(_root);
}

// Names the level as its path below the root, "/A/B", escaped as the path
// lines are.
void FileSystem::cannotEnter(int parent, size_t depth, const char* name, int err) {
    MessageText path;
    for (size_t i = 0; i < depth; ++i) {
        path << "/";
        writeEscaped(path, _levels[i].name.c_str());
    }
    path << "/";
    writeEscaped(path, name);
    if (!isSafeName(name))
        throw Failure("Refusing a directory name that would leave the extraction root", path.c_str(),
                      "Not a name within its directory");
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        throw Failure("Refusing to enter a symbolic link below the extraction root", path.c_str(),
                      "Is a symbolic link");
    throw Failure("Cannot create directory", path.c_str(), ::strerror(err));
}

void FileSystem::leave() {
    int fd = _levels[_levels.size() - 1].fd;
    if (fd >= 0)
        close(fd);
    _levels.pop_back();
}

int FileSystem::chmkdir(const FSPath& path) {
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

FileSystem::Identity FileSystem::currentIdentity() {
    struct stat st;
    if (fstat(current(), &st) != 0)
        return Identity{0, 0};
    return Identity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

// The descriptor of the level at `depth` (0 is the root), opened again from
// the nearest level above that holds one if it was let go.
int FileSystem::descriptorOf(size_t depth) {
    if (depth == 0)
        return _root;
    Level& level = _levels[depth - 1];
    if (level.fd >= 0)
        return level.fd;
    size_t held = depth - 1;
    while (held > 0 && _levels[held - 1].fd < 0)
        --held;
    int fd = descriptorOf(held);
    bool owned = false;
    for (size_t i = held; i < depth; ++i) {
        int next = openLevel(fd, _levels[i].name.c_str());
        if (next < 0)
            cannotEnter(fd, i, _levels[i].name.c_str(), errno);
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
        cannotEnter(-1, depth(), name, 0);
    int parent = current();
    if (mkdirat(parent, name, 0764) == 0)
        ++_made;
    else if (errno != EEXIST)
        cannotEnter(parent, depth(), name, errno);
    int fd = openLevel(parent, name);
    if (fd < 0)
        cannotEnter(parent, depth(), name, errno);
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
        int err = next < 0 && !isSafeName(path[i].c_str()) ? ENOENT : errno;
        if (fd != _root)
            close(fd);
        if (next < 0) {
            errno = err;
            return -1;
        }
        fd = next;
    }
    return fd == _root ? fcntl(_root, F_DUPFD_CLOEXEC, 0) : fd;
}
