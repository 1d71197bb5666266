// The driver (the parsed command line and the run sequence) and the image
// model ISO, which reads an image in one pass, prints its reports and
// extracts its files.
#ifndef QUORVEL_QUORVEL_H
#define QUORVEL_QUORVEL_H

#include "common.h"
#include "descriptors.h"
#include "directory.h"
#include "filesys.h"
#include "options.h"
#include "pathtable.h"

// One further extent of a file recorded in several sections.
struct Section {
    uint32_t lba;
    uint32_t length;
};

// The last file written whose data a later file shares (hard links share one
// extent), kept open with its directory. A later file with the same extent
// becomes a hard link to it, so repeated records cannot multiply what is
// written; a shorter one is copied from it when the input has passed the data.
class SharedExtent {
public:
    SharedExtent() : _lba(0), _length(0), _fd(-1), _dirFd(-1) {}
    SharedExtent(const SharedExtent&) = delete;
    SharedExtent& operator=(const SharedExtent&) = delete;
    ~SharedExtent() { forget(); }

    // `fd` is the written file, `name` its name in the working directory.
    void remember(uint32_t lba, uint64_t length, int fd, const string2& name);
    bool holds(uint32_t lba, uint64_t length) const;
    bool isExactly(uint32_t lba, uint64_t length) const { return holds(lba, length) && length == _length; }
    // Makes `name` in the working directory a hard link to the kept file,
    // replacing a file of that name; false (errno set) when it cannot.
    bool linkAs(const char* name) const;
    // Copies the first `length` bytes of the kept file to `of`.
    bool copyTo(ofstream2& of, uint64_t length) const;
    // Whether `name` in the working directory is the kept file itself.
    bool isFile(const char* name) const;
    bool cutTo(uint64_t length);

private:
    void forget();

    uint32_t _lba;
    uint64_t _length;
    int _fd;
    int _dirFd;
    string2 _name;
};

class ISO {
public:
    int read(istream2& s);
    void dumpDescriptors(ostream2& os) { _descriptors.dump(os); }
    void dumpPathTable(ostream2& os) { _pathTable.dump(os); }
    void list(ostream2& os, int mode) { _directories.list(os, mode); }
    // Both return the number of files that could not be written; a failure
    // that stops the whole extraction is raised instead.
    int extract(istream2& s);
    int extract(istream2& s, const char* outputDir);

private:
    void gather();
    void gatherDirectory(const Directory& d);
    static bool isExtracted(const DirEntry& e);
    mystl::vector<bool> filesSharingData() const;
    bool extractFile(istream2& s, FileSystem& fs, const DirEntry& e, bool shared);
    bool fitsTheHost(const DirEntry& e) const;
    bool writeFile(istream2& s, const DirEntry& e, const FSPath& path, bool shared);
    const FSPath& directoryPath(uint32_t lba);
    static bool hasOneExtent(const DirEntry& e);
    bool servedFromKeptFile(istream2& s, const DirEntry& e);
    bool linksToKeptFile(const DirEntry& e);
    bool writeData(istream2& s, ofstream2& of, const DirEntry& e, const FSPath& path, bool shared);
    bool copySection(istream2& s, ofstream2& of, uint32_t lba, uint32_t length, const DirEntry& e,
                     const FSPath& path);

    Descriptors _descriptors;
    PathTable _pathTable;
    Directories _directories;
    Directory _fileList;
    mystl::vector<Section> _sections;
    SharedExtent _lastWritten;
    FSPath _lastPath;
    uint32_t _lastPathLBA = 0;
    bool _lastPathKnown = false;
};

class App {
public:
    // Returns the exit status: 0 when everything asked for was done.
    int run(int argc, char** argv);
    void help(ostream2& os);

private:
    Options _options;
    ISO _iso;
    ifstream2 _ifs;
};

#endif
