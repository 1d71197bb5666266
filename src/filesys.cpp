// The directory navigator.
#include "filesys.h"

#include <sys/stat.h>
#include <unistd.h>

void FSPath::dump(ostream2& os) const {
    for (const string2& name : *this)
        os << "/" << name;
}

bool isSafeName(const char* name) {
    if (name[0] == 0 || mystl::strcmp(name, ".") == 0 || mystl::strcmp(name, "..") == 0)
        return false;
    for (const char* p = name; *p != 0; ++p)
        if (*p == '/')
            return false;
    return true;
}

FileSystem::FileSystem() : _root(pwdir()), _pwd(_root) {}

void FileSystem::chdir(const char* path) {
    if (::chdir(path) != 0)
        throw "Cannot change directory";
    _pwd.push_back(string2(path));
}

void FileSystem::mkdir(const char* name) {
    if (::mkdir(name, 0764) != 0)
        throw "Cannot create directory";
}

void FileSystem::rmdir(const char* path) {
    if (::rmdir(path) != 0)
        throw "Cannot remove directory";
}

void FileSystem::up() {
    if (_pwd.size() <= _root.size())
        return;
    if (::chdir("..") != 0)
        throw "Cannot go up directory";
    _pwd.pop_back();
}

void FileSystem::up(int n) {
    for (int i = 0; i < n; ++i)
        up();
}

void FileSystem::goRoot() { up(int(depth())); }

void FileSystem::chmkdir(const char* path) {
    try {
        chdir(path);
        return;
    } catch (const char*) {
    }
    mkdir(path);
    chdir(path);
}

void FileSystem::chmkdir(const FSPath& path) {
    size_t same = 0;
    while (same < path.size() && same < depth() &&
           mystl::strcmp(path[same].c_str(), _pwd[_root.size() + same].c_str()) == 0)
        ++same;
    up(int(depth() - same));
    for (size_t i = same; i < path.size(); ++i)
        enterBelow(path[i].c_str());
}

void FileSystem::enterBelow(const char* name) {
    if (!isSafeName(name))
        throw Failure(string2("Refusing a directory name that would leave the extraction root"));
    struct stat st;
    if (lstat(name, &st) == 0 && S_ISLNK(st.st_mode))
        throw Failure(string2("Refusing to enter a symbolic link below the extraction root"));
    chmkdir(name);
}

FSPath FileSystem::pwdir() {
    char buffer[255];
    mystl::memset(buffer, 0, sizeof(buffer));
    if (getcwd(buffer, sizeof(buffer)) == nullptr)
        buffer[0] = 0;
    FSPath path;
    for (char* name = mystl::strtok(buffer, "/"); name != nullptr; name = mystl::strtok(nullptr, "/"))
        path.push_back(string2(name));
    return path;
}
