// The directory navigator: moves the process through the host's directory
// tree below a root, creating directories on the way, for the extraction.
#ifndef QUORVEL_FILESYS_H
#define QUORVEL_FILESYS_H

#include "common.h"

// A directory path as single names, outermost first.
class FSPath : public mystl::vector<string2> {
public:
    void dump(ostream2& os) const;
};

// True for a name that stays inside the directory it is used in: not empty,
// not "." or "..", and without a "/".
bool isSafeName(const char* name);

class FileSystem {
public:
    FileSystem();
    ~FileSystem() {}

    void chdir(const char* path);
    void mkdir(const char* name);
    void rmdir(const char* path);
    void up();
    void up(int n);
    void goRoot();
    // Enters path, creating it when it cannot be entered.
    void chmkdir(const char* path);
    // Enters the directory root/path[0]/path[1]/..., creating missing levels.
    // Only the levels that differ from where the navigator stands are left and
    // entered. Every name must pass isSafeName, and an existing level must be
    // a real directory, not a symbolic link, so nothing escapes the root.
    void chmkdir(const FSPath& path);
    FSPath pwdir();

    size_t depth() const { return _pwd.size() - _root.size(); }

private:
    void enterBelow(const char* name);

    FSPath _root;
    FSPath _pwd;
};

#endif
