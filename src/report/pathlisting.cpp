// The full-path listing of a tree of entries.
#include "report/pathlisting.h"

#include "host/filesys.h"
#include "report/lsfields.h"
#include "support/escape.h"

// Each directory is listed from an explicit stack, with its path kept in
// one buffer: a tree however deep costs no more than its size, and a path
// is never longer than the longest that is listed.
size_t PathListing::write(ostream2& os, bool detailed) const {
    if (_tree.size() < 2)
        return 0;
    mystl::vector<uint32_t> starts, children;
    _tree.findChildren(starts, children);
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
        writeLine(os, i, &path[0], stack, detailed);
        if (starts[i + 1] > starts[i])
            stack.push_back(Level{i, starts[i], e.pathLength});
    }
    return leftOut;
}

// The path is written name by name, so that a name holding a '/' shows it
// escaped rather than as a level of the path.
void PathListing::writeLine(ostream2& os, uint32_t i, const char* path, const mystl::vector<Level>& levels,
                            bool detailed) const {
    const Entry& e = _tree[i];
    if (detailed)
        writeDetails(os, i);
    for (size_t k = 1; k < levels.size(); ++k) {
        os << "/";
        writeNameEscaped(os, path + levels[k - 1].pathLength + 1, levels[k].pathLength - levels[k - 1].pathLength - 1);
    }
    os << "/";
    writeNameEscaped(os, e.name, e.nameLength);
    if (detailed && e.kind == EntryKind::SYMLINK) {
        os << " -> ";
        writeEscaped(os, _tree.target(e), _tree.targetLength(e));
    }
    os << "\n";
}

// A file is as long as its data, decoded where it is encoded; any other
// entry as long as the image records.
void PathListing::writeDetails(ostream2& os, uint32_t i) const {
    const Entry& e = _tree[i];
    writeEntryDetails(os, _tree, e, e.kind == EntryKind::FILE ? _tree.size(e) : _tree.attributes(e).size);
}
