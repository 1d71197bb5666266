// The full-path listing of a tree of entries.
#include "report/pathlisting.h"

#include "host/filesys.h"
#include "report/lsfields.h"
#include "support/escape.h"

#include <sys/stat.h>

// The entries of every directory, found with one counting pass: directory
// d's are children[starts[d]] to children[starts[d + 1] - 1], in the tree's
// order, which is their recorded order.
void PathListing::findChildren(mystl::vector<uint32_t>& starts, mystl::vector<uint32_t>& children) const {
    const size_t n = _tree.size();
    starts.assign(n + 1, uint32_t(0));
    for (size_t i = 1; i < n; ++i)
        ++starts[_tree[i].parent + 1];
    for (size_t i = 1; i <= n; ++i)
        starts[i] += starts[i - 1];
    children.assign(n - 1, uint32_t(0));
    for (size_t i = 1; i < n; ++i)
        children[starts[_tree[i].parent]++] = uint32_t(i);
    // Each start has moved on to the next directory's: move them back.
    for (size_t i = n; i > 0; --i)
        starts[i] = starts[i - 1];
    starts[0] = 0;
}

// Each directory is listed from an explicit stack, with its path kept in
// one buffer: a tree however deep costs no more than its size, and a path
// is never longer than the longest that is listed.
size_t PathListing::write(ostream2& os, bool detailed) const {
    if (_tree.size() < 2)
        return 0;
    mystl::vector<uint32_t> starts, children;
    findChildren(starts, children);
    mystl::vector<char> path;
    path.assign(size_t(LONGEST_HOST_PATH) + 1, char(0));
    size_t leftOut = 0;
    mystl::vector<Level> stack;
    stack.push_back(Level{0, starts[0], 0});
    while (!stack.empty()) {
        Level& level = stack[stack.size() - 1];
        if (level.next >= starts[level.directory + 1]) {
            stack.pop_back();
            continue;
        }
        uint32_t i = children[level.next++];
        const Entry& e = _tree[i];
        if (e.pathLength > LONGEST_HOST_PATH) {
            ++leftOut;
            continue;
        }
        char* at = &path[level.pathLength];
        *at = '/';
        mystl::memcpy(at + 1, e.name, e.nameLength);
        writeLine(os, i, &path[0], e.pathLength, detailed);
        if (starts[i + 1] > starts[i])
            stack.push_back(Level{i, starts[i], e.pathLength});
    }
    return leftOut;
}

void PathListing::writeLine(ostream2& os, uint32_t i, const char* path, size_t length, bool detailed) const {
    const Entry& e = _tree[i];
    if (detailed)
        writeDetails(os, i);
    writeEscaped(os, path, length);
    if (detailed && e.kind == EntryKind::SYMLINK) {
        os << " -> ";
        writeEscaped(os, _tree.target(e), _tree.targetLength(e));
    }
    os << "\n";
}

// Where the image records no mode, what a read-only file system shows:
// directories 0555, links 0777, everything else 0444, no links, owner 0. An
// owner that the image leaves unspecified shows as the number that stands
// for it, 4294967295. A file is as long as its data, decoded where it is
// encoded; any other entry as long as the image records.
void PathListing::writeDetails(ostream2& os, uint32_t i) const {
    const Entry& e = _tree[i];
    const EntryAttributes& a = _tree.attributes(e);
    bool recorded = a.has(EntryAttributes::MODE);
    uint32_t mode = a.mode;
    if (!recorded)
        mode = e.isDirectory() ? (S_IFDIR | 0555) : e.kind == EntryKind::SYMLINK ? (S_IFLNK | 0777) : (S_IFREG | 0444);
    uint64_t size = e.kind == EntryKind::FILE ? _tree.size(e) : a.size;
    writeMode(os, mode);
    os << " " << setw(3) << (recorded ? uint32_t(a.links) : 0u) << " " << setw(8) << (recorded ? a.uid : 0u) << " "
       << setw(8) << (recorded ? a.gid : 0u) << " " << setw(12) << size << " ";
    writeTime(os, a.has(EntryAttributes::TIMES) ? a.modified : 0);
    os << " ";
}
