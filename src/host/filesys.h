// The directory navigator: holds a descriptor of the extraction root and one
// of each directory on the current path below it, so every name is resolved
// relative to its own directory's descriptor, once, where it is used. No
// working directory changes, no "..", and no symbolic link is ever followed.
#ifndef QUORVEL_FILESYS_H
#define QUORVEL_FILESYS_H

#include "support/common.h"

#include <sys/stat.h>
#include <sys/types.h>

// The longest path below the extraction root that the host can open: its
// path limit less the terminating zero. Longer paths are neither made nor
// printed in full, which also keeps a very deep tree from costing time and
// output with the square of its depth.
const uint32_t LONGEST_HOST_PATH = 4095;

// A directory path as single names, outermost first.
class FSPath : public mystl::vector<string2> {
public:
    // Writes "/name" for each level, control bytes escaped.
    void dump(ostream2& os) const;
    // Whether every level passes isSafeName.
    bool isSafe() const;
};

// True for a name that stays inside the directory it is used in: not empty,
// not "." or "..", and without a "/".
bool isSafeName(const char* name);
// The same for the n bytes at `name`, which must not hold a zero byte either.
bool isSafeName(const char* name, size_t n);

// Whether `st` is of the file with that device and inode number.
bool sameFile(const struct stat& st, uint64_t device, uint64_t inode);

// Makes a new file `name` in the directory, open for reading and writing.
// The name is replaced: whatever stands there (a file, a link, a FIFO, a
// device) is removed and a new file is made, which fails rather than opens
// anything that appears in between. A directory of that name stays. Returns
// the descriptor, or -1 with errno set; `replaced` (may be null) tells
// whether something was removed.
int createReplacing(int dirFd, const char* name, mode_t mode, bool* replaced = nullptr);

class FileSystem {
public:
    // The root is the working directory, or `outputDir` (entered as given,
    // created when missing) when it is not null.
    explicit FileSystem(const char* outputDir = nullptr);
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;
    ~FileSystem();

    // Makes root/path[0]/path[1]/... the current directory, creating missing
    // levels with mode 0764; only the levels that differ from the current
    // path are left and entered. Every name must pass isSafeName, and an
    // existing level must be a real directory, not a symbolic link. Returns
    // the current directory's descriptor, which the navigator owns.
    int chmkdir(const FSPath& path);
    int current();
    // The device and inode of the current directory (zeros when it cannot
    // be told).
    struct Identity {
        uint64_t device;
        uint64_t inode;
    };
    Identity currentIdentity();
    // The extraction root's descriptor, which the navigator owns.
    int root() const { return _root; }
    // A new descriptor of root/path (the caller closes it), found without
    // creating anything or following a link; -1 with errno set when there
    // is none or it cannot be opened.
    int openBelow(const FSPath& path);

    size_t depth() const { return _levels.size(); }
    // How many directories it has made so far.
    size_t made() const { return _made; }

private:
    struct Level {
        string2 name;
        int fd;
    };

    // Raises why `name`, below the first `depth` levels, cannot be entered:
    // a name that would leave the root, a symbolic link in `parent`, or else
    // `err`, the platform error of the step that failed.
    [[noreturn]] void cannotEnter(int parent, size_t depth, const char* name, int err);
    void enterBelow(const char* name);
    int descriptorOf(size_t depth);
    void leave();

    int _root;
    mystl::vector<Level> _levels;
    size_t _made = 0;
};

#endif
