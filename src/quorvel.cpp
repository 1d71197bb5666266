// The run sequence, the command line and the image model: the one forward
// pass over an image and the extraction that continues it.
#include "quorvel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const uint32_t SYSTEM_AREA = 16 * BLOCK_SIZE;
// The longest path below the extraction root that the host can open: its
// path limit less the terminating zero. Deeper files are left out, which
// also keeps a deep tree from costing time with the square of its depth.
const uint32_t LONGEST_PATH = 4095;

bool isSafePath(const FSPath& path, const string2& name) {
    for (const string2& dir : path)
        if (!isSafeName(dir.c_str()))
            return false;
    return isSafeName(name.c_str());
}

void dumpFilePath(ostream2& os, const FSPath& path, const string2& name) {
    path.dump(os);
    os << "/" << name;
}

void reportFile(const char* what, const FSPath& path, const string2& name, const char* why) {
    cerr << what;
    dumpFilePath(cerr, path, name);
    if (why)
        cerr << ": " << why;
    cerr << "\n";
}
}  // namespace

// ---------------------------------------------------------------- ISO

// While the structures are read a non-seekable input keeps what it passes,
// since real images put the path table after the directories.
int ISO::read(istream2& s) {
    s.retain(true);
    s.ignore(SYSTEM_AREA, 10);
    _descriptors.read(s);
    size_t size = _descriptors.pathTableSize();
    uint32_t offset = _descriptors.pathTableOffset();
    _pathTable.read(s, offset, size);
    _pathTable.snort();
    _directories.read(s, _pathTable, uint64_t(_descriptors.volumeSpaceSize()) * BLOCK_SIZE);
    s.retain(false);
    return 0;
}

// Every record but the first two of each directory, in block order. The
// sections of a file recorded in several extents travel with its first
// section, which alone stands in the list.
void ISO::gather() {
    size_t records = 0;
    for (const Directory& d : _directories)
        records += d.size() > 2 ? d.size() - 2 : 0;
    _fileList.reserve(records);
    for (const Directory& d : _directories)
        gatherDirectory(d);
    _fileList.snort();
}

void ISO::gatherDirectory(const Directory& d) {
    for (size_t i = 2; i < d.size(); ++i) {
        DirEntry e = d[i];
        if (!e.isDir() && e.test(Flags::MULTI_EXTENT)) {
            uint32_t first = uint32_t(_sections.size());
            bool more = true;
            while (more && i + 1 < d.size() &&
                   mystl::strcmp(d[i + 1].storedName().c_str(), e.storedName().c_str()) == 0) {
                ++i;
                _sections.push_back(Section{d[i].lba(), d[i].dataLength()});
                more = d[i].test(Flags::MULTI_EXTENT);
            }
            e.sections(first, uint32_t(_sections.size()) - first);
        }
        _fileList.push_back(e);
    }
}

int ISO::extract(istream2& s) {
    gather();
    mystl::vector<bool> shared = filesSharingData();
    FileSystem fs;
    int failures = 0;
    for (size_t i = 0; i < _fileList.size(); ++i) {
        const DirEntry& e = _fileList[i];
        if (isExtracted(e) && !extractFile(s, fs, e, shared[i]))
            ++failures;
    }
    return failures;
}

bool ISO::isExtracted(const DirEntry& e) { return !e.isDir() && !e.test(Flags::ASSOCIATED); }

// For each entry of the list, whether a later file with data starts where it
// does (hard links share one extent). The list is in block order, so it is
// enough to know the block of the nearest later file that has data.
mystl::vector<bool> ISO::filesSharingData() const {
    mystl::vector<bool> shared;
    shared.reserve(_fileList.size());
    for (size_t i = 0; i < _fileList.size(); ++i)
        shared.push_back(false);
    bool later = false;
    uint32_t laterLBA = 0;
    for (size_t i = _fileList.size(); i-- > 0;) {
        const DirEntry& e = _fileList[i];
        shared[i] = later && laterLBA == e.lba();
        if (isExtracted(e) && e.dataLength() > 0) {
            later = true;
            laterLBA = e.lba();
        }
    }
    return shared;
}

int ISO::extract(istream2& s, const char* outputDir) {
    FileSystem fs;
    fs.chmkdir(outputDir);
    return extract(s);
}

// Files in block order mostly come directory by directory, so the path of
// the last directory asked for is kept rather than climbed again.
const FSPath& ISO::directoryPath(uint32_t lba) {
    if (!_lastPathKnown || lba != _lastPathLBA) {
        _lastPathKnown = false;
        _lastPath = _pathTable.recurse(lba);
        _lastPathLBA = lba;
        _lastPathKnown = true;
    }
    return _lastPath;
}

// A name from the image that would leave its directory is never used: the
// file is reported and left out, and extraction goes on.
bool ISO::extractFile(istream2& s, FileSystem& fs, const DirEntry& e, bool shared) {
    if (!fitsTheHost(e))
        return false;
    const FSPath& path = directoryPath(e.parentLBA());
    const string2& name = e.storedName();
    if (!isSafePath(path, name)) {
        reportFile("Not extracted, its name would leave the extraction directory: ", path, name, nullptr);
        return false;
    }
    dumpFilePath(cout, path, name);
    cout << endl;
    fs.chmkdir(path);
    return writeFile(s, e, path, shared);
}

bool ISO::fitsTheHost(const DirEntry& e) const {
    const string2& name = e.storedName();
    if (uint64_t(_pathTable.hostPathLength(e.parentLBA())) + 1 + name.length() <= LONGEST_PATH)
        return true;
    cerr << "Not extracted, its path is longer than the host allows (" << uint64_t(LONGEST_PATH)
         << " bytes): " << name << " in the directory at block " << e.parentLBA() << "\n";
    return false;
}

// Writes the file in the working directory, or links it to the kept file
// whose data it shares. A second record of the same name that shares the kept
// extent names the very host file that holds the data; opening it anew would
// empty the source, so that file is cut to the new length instead.
bool ISO::writeFile(istream2& s, const DirEntry& e, const FSPath& path, bool shared) {
    const string2& name = e.storedName();
    if (linksToKeptFile(e))
        return true;
    bool fromKept = servedFromKeptFile(s, e);
    if (fromKept && _lastWritten.isFile(name.c_str())) {
        if (_lastWritten.cutTo(e.dataLength()))
            return true;
        reportFile("Cannot write ", path, name, strerror(errno));
        return false;
    }
    ofstream2 of;
    of.open(name.c_str(), ofstream2::out);
    if (!of.is_open()) {
        reportFile("Cannot create ", path, name, strerror(of.error()));
        return false;
    }
    bool written = fromKept ? _lastWritten.copyTo(of, e.dataLength()) : writeData(s, of, e, path, shared);
    if (!of.close() || !written) {
        reportFile("Cannot write ", path, name, strerror(of.error()));
        return false;
    }
    return true;
}

// A file of one section with data: only such a file can share the kept one's.
bool ISO::hasOneExtent(const DirEntry& e) { return e.sectionCount() == 0 && e.dataLength() > 0; }

// Whether the data must come from the file kept open, because the input has
// passed it.
bool ISO::servedFromKeptFile(istream2& s, const DirEntry& e) {
    return hasOneExtent(e) && !s.reachable(uint64_t(e.lba()) * BLOCK_SIZE) &&
           _lastWritten.holds(e.lba(), e.dataLength());
}

// A file whose extent is exactly the kept one's shares its data: it becomes a
// hard link. Where no link can be made, the data is written as usual.
bool ISO::linksToKeptFile(const DirEntry& e) {
    return hasOneExtent(e) && _lastWritten.isExactly(e.lba(), e.dataLength()) &&
           _lastWritten.linkAs(e.storedName().c_str());
}

bool ISO::writeData(istream2& s, ofstream2& of, const DirEntry& e, const FSPath& path, bool shared) {
    if (!copySection(s, of, e.lba(), e.dataLength(), e, path))
        return false;
    if (hasOneExtent(e) && shared)
        _lastWritten.remember(e.lba(), e.dataLength(), of.fd(), e.storedName());
    for (uint32_t i = 0; i < e.sectionCount(); ++i) {
        const Section& section = _sections[e.firstSection() + i];
        if (!copySection(s, of, section.lba, section.length, e, path))
            return false;
    }
    return true;
}

// An empty section needs no data, so the input does not move for it.
bool ISO::copySection(istream2& s, ofstream2& of, uint32_t lba, uint32_t length, const DirEntry& e,
                      const FSPath& path) {
    if (length == 0)
        return true;
    s.ignore(int64_t(uint64_t(lba) * BLOCK_SIZE - s.tellg()), 10);
    uint64_t copied = s.copyTo(of, length);
    if (of.error() != 0)
        return false;
    if (copied < length) {
        of.close();
        ostringstream2 text;
        text << "The image ends inside the data of ";
        dumpFilePath(text, path, e.storedName());
        throw Failure(text.str());
    }
    return true;
}

// ---------------------------------------------------------------- SharedExtent

void SharedExtent::remember(uint32_t lba, uint64_t length, int fd, const string2& name) {
    forget();
    _fd = dup(fd);
    _dirFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    _lba = lba;
    _length = length;
    _name = name;
}

bool SharedExtent::linkAs(const char* name) const {
    struct stat kept, there;
    bool stillThere = _dirFd >= 0 && fstat(_fd, &kept) == 0 &&
                      fstatat(_dirFd, _name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                      kept.st_dev == there.st_dev && kept.st_ino == there.st_ino;
    if (!stillThere)
        return false;
    if (isFile(name))
        return true;
    if (unlink(name) != 0 && errno != ENOENT)
        return false;
    return linkat(_dirFd, _name.c_str(), AT_FDCWD, name, 0) == 0 && isFile(name);
}

bool SharedExtent::holds(uint32_t lba, uint64_t length) const { return _fd >= 0 && lba == _lba && length <= _length; }

bool SharedExtent::copyTo(ofstream2& of, uint64_t length) const {
    char buffer[1 << 16];
    uint64_t done = 0;
    while (done < length && of.error() == 0) {
        size_t want = length - done < sizeof(buffer) ? size_t(length - done) : sizeof(buffer);
        ssize_t got = pread(_fd, buffer, want, off_t(done));
        if (got <= 0) {
            of.recordError(got < 0 ? errno : EIO);
            break;
        }
        of.write(buffer, size_t(got));
        done += uint64_t(got);
    }
    return of.error() == 0;
}

bool SharedExtent::isFile(const char* name) const {
    struct stat kept, named;
    return fstat(_fd, &kept) == 0 && lstat(name, &named) == 0 && kept.st_dev == named.st_dev &&
           kept.st_ino == named.st_ino;
}

bool SharedExtent::cutTo(uint64_t length) {
    if (ftruncate(_fd, off_t(length)) != 0)
        return false;
    _length = length;
    return true;
}

void SharedExtent::forget() {
    if (_fd >= 0)
        close(_fd);
    if (_dirFd >= 0)
        close(_dirFd);
    _fd = -1;
    _dirFd = -1;
}

// ---------------------------------------------------------------- App

void App::help(ostream2& os) {
    os << "quorvel 0.1.1: Usage: quorvel [options]\n";
    os << "Options:\n";
    os << "    -h  Print this help\n";
    os << "    -x  Extract";
}

int App::run(int argc, char** argv) {
    _options.parse(argc, argv);
    if (_options.help() || (!_options.stdinput() && !_options.file())) {
        help(cout);
        cout << endl;
        return 0;
    }
    istream2* is = &cin;
    if (!_options.stdinput()) {
        _ifs.open(_options.fn().c_str(), ifstream2::in);
        if (!_ifs.is_open())
            throw "File not open";
        is = &_ifs;
    }
    is->keepLimit(_options.pipeKeep());
    _iso.read(*is);
    if (_options.desc()) {
        _iso.dumpDescriptors(cout);
        cout << endl;
    }
    if (_options.pathTable()) {
        _iso.dumpPathTable(cout);
        cout << endl;
    }
    if (_options.list()) {
        _iso.list(cout, _options.verbose() ? 2 : 1);
        cout << endl;
    }
    int failures = 0;
    if (_options.extract())
        failures = _options.outputDir() ? _iso.extract(*is, _options.outputDirName().c_str()) : _iso.extract(*is);
    // The reports go out first, so that a reader of them need not wait while
    // the rest of a pipe is read.
    if (failures == 0 && cout.flush())
        is->drain();
    return failures == 0 ? 0 : 1;
}
