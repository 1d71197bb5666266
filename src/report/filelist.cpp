// The full-path listing.
#include "report/filelist.h"
#include "report/lsfields.h"

#include "host/attributes.h"
#include "iso/recordattributes.h"
#include "support/escape.h"

#include <sys/stat.h>

namespace {
const uint32_t NOT_A_DIRECTORY = UINT32_MAX;
}  // namespace

FileList::FileList(const Directories& directories, const DirectoryPaths& paths, uint32_t rootLba, bool hostNames)
    : _directories(directories), _paths(paths), _rootLba(rootLba), _hostNames(hostNames) {}

// Associated files, the further sections of a file, and the records that
// leave the tree (a relocated directory where it was moved to, and the
// directory it was moved to) are not listed.
bool FileList::isListed(const Directory& d, size_t i) const {
    const DirEntry& e = d[i];
    if (e.test(Flags::ASSOCIATED))
        return false;
    const RecordExtras* x = e.extras();
    if (x != nullptr && x->has(RecordExtras::RELOCATED))
        return false;
    if (e.isDir() && _paths.hidden(e.lba()))
        return false;
    return !isFurtherSection(d, i);
}

// The directory a record leads to: its own extent, or for Rock Ridge the
// relocated directory it stands for.
uint32_t FileList::directoryOf(const DirEntry& e) const {
    const RecordExtras* x = _hostNames ? e.extras() : nullptr;
    if (x != nullptr && x->has(RecordExtras::CHILD))
        return x->childBlock;
    return e.isDir() ? e.lba() : NOT_A_DIRECTORY;
}

// A file in several sections is as long as all of them, a compressed file
// as long as its decoded data; a record that stands for a relocated
// directory is as long as that directory.
uint64_t FileList::sizeOf(const Directory& d, size_t i) const {
    const RecordExtras* x = _hostNames ? d[i].extras() : nullptr;
    if (x != nullptr && x->has(RecordExtras::CHILD)) {
        size_t child = _directories.find(x->childBlock);
        return child < _directories.size() ? _directories[child][0].dataLength() : 0;
    }
    const DataMark* mark = x != nullptr ? dataMarkOf(d[i]) : nullptr;
    if (mark != nullptr && mark->encoding != DataEncoding::UNKNOWN)
        return mark->size;
    uint64_t size = 0;
    size_t last = lastSection(d, i);
    for (size_t k = i; k <= last; ++k)
        size += d[k].dataLength();
    return size;
}

// Each directory is walked once, from an explicit stack: a tree whose
// records lead back to a directory already listed, or very deep, costs no
// more than its size.
size_t FileList::write(ostream2& os, bool detailed) {
    size_t leftOut = 0;
    mystl::vector<bool> walked;
    for (size_t k = 0; k < _directories.size(); ++k)
        walked.push_back(false);
    size_t root = _directories.find(_rootLba);
    if (root == _directories.size())
        return 0;
    walked[root] = true;
    mystl::vector<Level> stack;
    stack.push_back(Level{uint32_t(root), 2, 0});
    while (!stack.empty()) {
        Level& level = stack[stack.size() - 1];
        const Directory& d = _directories[level.directory];
        if (level.next >= d.size()) {
            stack.pop_back();
            continue;
        }
        size_t i = level.next++;
        if (!isListed(d, i))
            continue;
        while (_path.size() > level.pathLength)
            _path.pop_back();
        const DirEntry& e = d[i];
        const char* name = _hostNames ? e.hostName() : e.storedName();
        size_t length = _hostNames ? e.hostNameLength() : mystl::strlen(name);
        if (_path.size() + 1 + length > LONGEST_HOST_PATH) {
            ++leftOut;
            continue;
        }
        _path.push_back('/');
        for (size_t k = 0; k < length; ++k)
            _path.push_back(name[k]);
        writeLine(os, d, i, detailed);
        uint32_t child = directoryOf(e);
        size_t position = child == NOT_A_DIRECTORY ? _directories.size() : _directories.find(child);
        if (position < _directories.size() && !walked[position]) {
            walked[position] = true;
            stack.push_back(Level{uint32_t(position), 2, _path.size()});
        }
    }
    return leftOut;
}

void FileList::writeLine(ostream2& os, const Directory& d, size_t i, bool detailed) {
    if (detailed)
        writeDetails(os, d, i);
    writeEscaped(os, &_path[0], _path.size());
    const RecordExtras* x = _hostNames ? d[i].extras() : nullptr;
    if (detailed && x != nullptr && x->has(RecordExtras::SYMLINK)) {
        os << " -> ";
        writeEscaped(os, x->target, x->targetLength);
    }
    os << "\n";
}

// Mode, links, owner and group from Rock Ridge where the record has them,
// else what an ISO 9660 file system shows: read-only, no links, owner 0.
void FileList::writeDetails(ostream2& os, const Directory& d, size_t i) {
    const DirEntry& e = d[i];
    const RecordExtras* x = _hostNames ? e.extras() : nullptr;
    bool directory = directoryOf(e) != NOT_A_DIRECTORY;
    bool attributes = x != nullptr && x->has(RecordExtras::ATTRIBUTES);
    uint32_t mode = attributes ? x->mode : directory ? (S_IFDIR | 0555) : (S_IFREG | 0444);
    if (x != nullptr && x->has(RecordExtras::SYMLINK) && !attributes)
        mode = S_IFLNK | 0777;
    writeMode(os, mode);
    os << " " << setw(3) << (attributes ? x->links : 0u) << " " << setw(8) << (attributes ? x->uid : 0u) << " "
       << setw(8) << (attributes ? x->gid : 0u) << " " << setw(12) << sizeOf(d, i) << " ";
    int64_t seconds = 0;
    if (x != nullptr && x->has(RecordExtras::MODIFIED))
        seconds = x->modified;
    else
        recordingTime(e.dir(), seconds);
    writeTime(os, seconds);
    os << " ";
}
