// The full-path listing on trees of entries built in code: depth first
// whatever the tree's order, paths too long for the host left out with what
// lies below them, and the `ls -l` details where the image records
// attributes and where it does not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "report/pathlisting.h"
#include "tree/entrytree.h"
#include "stringoutput.h"

namespace {

using isotest::StringOutput;

// Adds entries to a tree, their names kept in its pool.
class TreeMaker {
public:
    TreeMaker() { add(Entry::NONE, "", EntryKind::DIRECTORY); }
    uint32_t add(uint32_t parent, const std::string& name, EntryKind kind, const EntryAttributes& a = {},
                 Refusal refusal = Refusal::NONE, const std::string& target = "",
                 const DataMark* encoding = nullptr) {
        NewEntry e;
        e.name = tree.pool().keep(name.data(), name.size());
        e.nameLength = uint16_t(name.size());
        e.target = tree.pool().keep(target.data(), target.size());
        e.targetLength = uint16_t(target.size());
        e.parent = parent;
        e.kind = kind;
        e.refusal = refusal;
        e.encoding = encoding;
        return tree.add(e, a);
    }
    std::string list(bool detailed, size_t* leftOut = nullptr) {
        StringOutput out;
        size_t n = PathListing(tree).write(out, detailed);
        if (leftOut != nullptr)
            *leftOut = n;
        return out.text;
    }
    EntryTree tree;
};

// Entries added breadth first come out depth first, each directory's in
// the order added; refused entries are listed as the image records them.
TEST(PathListing, DepthFirstInRecordedOrder) {
    TreeMaker m;
    uint32_t a = m.add(0, "a", EntryKind::DIRECTORY);
    m.add(0, "b", EntryKind::FILE);
    m.add(0, "a", EntryKind::FILE, {}, Refusal::NAME_GIVEN_TWICE);
    uint32_t y = m.add(a, "y", EntryKind::DIRECTORY);
    m.add(a, "x", EntryKind::FILE);
    m.add(y, "z", EntryKind::FILE);
    m.add(0, "c", EntryKind::DIRECTORY, {}, Refusal::DIRECTORY_NAMED_AGAIN);
    EXPECT_EQ("/a\n/a/y\n/a/y/z\n/a/x\n/b\n/a\n/c\n", m.list(false));
    TreeMaker root;
    EXPECT_EQ("", root.list(true));
}

// A name that holds a '/' (or a control byte, NUL too) shows it escaped, so that it
// cannot pass for a path of two levels; the levels of its directory too.
TEST(PathListing, ASlashInANameIsNoLevelOfThePath) {
    TreeMaker m;
    uint32_t d = m.add(0, "etc/x", EntryKind::DIRECTORY);
    m.add(d, "passwd", EntryKind::FILE);
    m.add(d, std::string("a\nb/c\\\0d", 8), EntryKind::FILE);
    m.add(0, "etc", EntryKind::DIRECTORY);
    EXPECT_EQ("/etc\\057x\n/etc\\057x/passwd\n/etc\\057x/a\\012b\\057c\\\\\\000d\n/etc\n", m.list(false));
}

// A path of 4,096 bytes or more is left out and counted, and what lies
// below it is left out uncounted; one of 4,095 is listed.
TEST(PathListing, PathsLongerThanTheHostTakes) {
    TreeMaker m;
    const std::string name(255, 'n');
    uint32_t at = 0;
    for (int level = 0; level < 15; ++level)
        at = m.add(at, name, EntryKind::DIRECTORY);  // 3,840 bytes
    m.add(at, std::string(254, 'f'), EntryKind::FILE);  // 4,095
    uint32_t deep = m.add(at, name, EntryKind::DIRECTORY);  // 4,096
    m.add(deep, "below", EntryKind::FILE);
    m.add(at, std::string(256, 'g'), EntryKind::FILE);
    size_t leftOut = 0;
    std::string text = m.list(false, &leftOut);
    EXPECT_EQ(2u, leftOut);
    EXPECT_EQ(16u, size_t(std::count(text.begin(), text.end(), '\n')));
    EXPECT_NE(std::string::npos, text.find("/" + std::string(254, 'f') + "\n"));
    EXPECT_EQ(std::string::npos, text.find("below"));
}

// Recorded attributes as they are (an unspecified owner as the number that
// stands for it); where no mode is recorded, what a read-only file system
// shows; a time not known as 1970. A file's size is its data's, decoded
// where it is encoded; another entry's what the image records. Names and
// targets are escaped.
TEST(PathListing, Details) {
    TreeMaker m;
    EntryAttributes dir;
    dir.known = EntryAttributes::MODE | EntryAttributes::TIMES;
    dir.mode = S_IFDIR | 0750;
    dir.links = 2;
    dir.uid = EntryAttributes::NO_OWNER;
    dir.gid = 7;
    dir.size = 2048;
    dir.modified = 1582978455;
    uint32_t d = m.add(0, "d", EntryKind::DIRECTORY, dir);
    EntryAttributes file;
    file.known = EntryAttributes::MODE;
    file.mode = S_IFREG | 04755;
    file.links = 1;
    file.size = 99;  // the data's sections say otherwise
    m.add(d, "f\033", EntryKind::FILE, file);
    m.tree.addSection(DataSection{4096, 100});
    m.tree.addSection(DataSection{DataSection::ZEROS, 23});
    DataMark mark = {DataEncoding::ZISOFS, {'Z', 'F'}, {'p', 'z'}, 4, 15, 70000};
    DataMark unknown = {DataEncoding::UNKNOWN, {'S', 'F'}, {0, 0}, 0, 0, 90000};
    m.add(d, "z", EntryKind::FILE, {}, Refusal::NONE, "", &mark);
    m.tree.addSection(DataSection{8192, 300});
    m.add(d, "u", EntryKind::FILE, {}, Refusal::NONE, "", &unknown);
    m.tree.addSection(DataSection{16384, 400});
    EntryAttributes other;
    other.known = EntryAttributes::MODE;
    other.mode = 0644;
    m.add(0, "o", EntryKind::OTHER, other);
    m.add(0, "l", EntryKind::SYMLINK, {}, Refusal::NONE, "t\n");
    m.add(0, "e", EntryKind::DIRECTORY);
    EXPECT_EQ("drwxr-x---   2 4294967295        7         2048 2020-02-29 12:14 /d\n"
              "-rwsr-xr-x   1        0        0          123 1970-01-01 00:00 /d/f\\033\n"
              "-r--r--r--   0        0        0        70000 1970-01-01 00:00 /d/z\n"
              "-r--r--r--   0        0        0          400 1970-01-01 00:00 /d/u\n"
              "-rw-r--r--   0        0        0            0 1970-01-01 00:00 /o\n"
              "lrwxrwxrwx   0        0        0            0 1970-01-01 00:00 /l -> t\\012\n"
              "dr-xr-xr-x   0        0        0            0 1970-01-01 00:00 /e\n",
              m.list(true));
    EXPECT_EQ("/d\n/d/f\\033\n/d/z\n/d/u\n/o\n/l\n/e\n", m.list(false));
}

}  // namespace
