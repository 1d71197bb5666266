// The brief listing of a tree of entries.
#include "report/directorylisting.h"

#include "report/lsfields.h"
#include "support/listcolumns.h"

// Prints the tree as blocks of lines, one per directory, leaving out a directory refused as named
// again. The children of all directories are gathered once up front, and each block then takes its
// own run of them. Every line, the two dot entries included, goes through the same line writer.
void DirectoryListing::write(ostream2& os, bool detailed) const {
    if (_tree.size() == 0)
        return;
    mystl::vector<uint32_t> starts, children;
    // The children of d run from starts[d] to just before starts[d + 1]: 2 and 5 give three, at
    // indexes 2 to 4.
    _tree.findChildren(starts, children);
    for (uint32_t d = 0; d < _tree.size(); ++d) {
        const Entry& e = _tree[d];
        if (e.isDirectory() && e.refusal != Refusal::DIRECTORY_NAMED_AGAIN)
            writeDirectory(os, d, children.empty() ? nullptr : &children[starts[d]], starts[d + 1] - starts[d],
                           detailed);
    }
}

// The root is its own parent.
void DirectoryListing::writeDirectory(ostream2& os, uint32_t d, const uint32_t* children, size_t count,
                                      bool detailed) const {
    const Entry& self = _tree[d];
    writeLine(os, ".", 1, self, self, detailed);
    // This line has the parent's size and block, but its last column still holds the block of the
    // directory being listed.
    writeLine(os, "..", 2, _tree[self.parent == Entry::NONE ? d : self.parent], self, detailed);
    for (size_t k = 0; k < count; ++k) {
        const Entry& e = _tree[children[k]];
        writeLine(os, e.name, e.nameLength, e, self, detailed);
    }
    os << "\n";
}

void DirectoryListing::writeLine(ostream2& os, const char* name, size_t length, const Entry& e,
                                 const Entry& directory, bool detailed) const {
    uint64_t size = _tree.attributes(e).size;
    if (detailed)
        writeEntryDetails(os, _tree, e, size);
    bool afterBlank = writeListedName(os, name, length, true);
    writeNumberColumn(os, size, SIZE_COLUMNS, afterBlank);
    writeNumberColumn(os, e.origin, BLOCK_COLUMNS, false);
    writeNumberColumn(os, directory.origin, DIRECTORY_BLOCK_COLUMNS, false);
    os << "\n";
}
