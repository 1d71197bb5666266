// The listings of a UDF tree.
#include "report/udflist.h"

#include "report/lsfields.h"
#include "support/listcolumns.h"

#include <sys/stat.h>

namespace {
uint32_t typeBits(UdfFileType type) {
    switch (type) {
    case UdfFileType::DIRECTORY: return S_IFDIR;
    case UdfFileType::FILE: return S_IFREG;
    case UdfFileType::SYMLINK: return S_IFLNK;
    case UdfFileType::BLOCK_DEVICE: return S_IFBLK;
    case UdfFileType::CHAR_DEVICE: return S_IFCHR;
    case UdfFileType::FIFO: return S_IFIFO;
    case UdfFileType::SOCKET: return S_IFSOCK;
    // Any other type adds no type bits, and writeMode then shows the entry as a plain file.
    default: return 0;
    }
}
}  // namespace

// The entries of every directory are found with one counting pass: by
// directory, each in walk order, which is their recorded order.
void UdfListing::list(ostream2& os, bool detailed) const {
    const size_t n = _tree.size();
    mystl::vector<uint32_t> starts;
    // One more element than there are nodes, so that starts[d + 1] exists for the last node too.
    for (size_t i = 0; i <= n; ++i)
        starts.push_back(0);
    // Each child is counted one place above its parent, so that the sums below turn starts[d] into
    // the index of d's first child. With nodes 1, 2 and 3 under parents 0, 0 and 1, the counts 0 2
    // 1 0 0 become 0 2 3 3 3: node 0 has children[0] and [1], node 1 has children[2]. Node 0, the
    // root, is nobody's child here.
    for (size_t i = 1; i < n; ++i)
        ++starts[_tree[i].parent + 1];
    for (size_t i = 1; i <= n; ++i)
        starts[i] += starts[i - 1];
    mystl::vector<uint32_t> children;
    for (size_t i = 1; i < n; ++i)
        children.push_back(0);
    // Filling moves each directory's position on, so it works on a copy; starts must stay intact
    // for the ranges passed to listDirectory.
    mystl::vector<uint32_t> next = starts;
    for (size_t i = 1; i < n; ++i)
        children[next[_tree[i].parent]++] = uint32_t(i);
    for (size_t d = 0; d < n; ++d)
        if (_tree[d].type == UdfFileType::DIRECTORY && !_tree.isLinkedDirectory(uint32_t(d)))
            listDirectory(os, uint32_t(d), children, starts[d], starts[d + 1], detailed);
}

void UdfListing::listDirectory(ostream2& os, uint32_t d, const mystl::vector<uint32_t>& children, size_t from,
                               size_t to, bool detailed) const {
    const UdfNode& self = _tree[d];
    writeLine(os, ".", 1, self, d, detailed);
    // The last column is still d's block, not that of the parent's own directory.
    writeLine(os, "..", 2, _tree[self.parent], d, detailed);
    for (size_t k = from; k < to; ++k) {
        const UdfNode& e = _tree[children[k]];
        writeLine(os, e.name, e.nameLength, e, d, detailed);
    }
    os << "\n";
}

void UdfListing::writeLine(ostream2& os, const char* name, size_t length, const UdfNode& n, uint32_t directory,
                           bool detailed) const {
    if (detailed)
        writeDetails(os, n);
    // Only the size column follows the name, so it alone takes this result.
    bool afterBlank = writeListedName(os, name, length, true);
    writeNumberColumn(os, n.size, SIZE_COLUMNS, afterBlank);
    writeNumberColumn(os, n.icbBlock, BLOCK_COLUMNS, false);
    writeNumberColumn(os, _tree[directory].icbBlock, DIRECTORY_BLOCK_COLUMNS, false);
    os << "\n";
}

// An owner the image leaves unspecified shows as 4294967295, the number
// that stands for it.
void UdfListing::writeDetails(ostream2& os, const UdfNode& n) const {
    writeMode(os, typeBits(n.type) | n.mode);
    os << " " << setw(3) << uint32_t(n.links) << " " << setw(8) << n.uid << " " << setw(8) << n.gid << " "
       << setw(12) << n.size << " ";
    writeTime(os, n.modified.known ? n.modified.seconds : 0);
    os << " ";
}
