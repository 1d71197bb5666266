// The brief listing (-l) of trees of entries built in code: one block per
// directory in the tree's order, the root its own parent, refused entries
// listed, a second name of a directory without a block of its own, the
// columns where a name or a number fills them, and the `ls -l` details
// where the image records attributes and where it does not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "report/directorylisting.h"
#include "tree/entrytree.h"
#include "stringoutput.h"

namespace {

using isotest::StringOutput;

EntryAttributes sized(uint64_t size) {
    EntryAttributes a;
    a.size = size;
    return a;
}

// Adds entries to a tree, their names kept in its pool.
class TreeMaker {
public:
    explicit TreeMaker(bool keepAttributes = true) : tree(keepAttributes) {
        add(Entry::NONE, "", EntryKind::DIRECTORY, 100, sized(2048));
    }
    uint32_t add(uint32_t parent, const std::string& name, EntryKind kind, uint32_t origin,
                 const EntryAttributes& a = {}, Refusal refusal = Refusal::NONE) {
        NewEntry e;
        e.name = tree.pool().keep(name.data(), name.size());
        e.nameLength = uint16_t(name.size());
        e.parent = parent;
        e.kind = kind;
        e.origin = origin;
        e.refusal = refusal;
        return tree.add(e, a);
    }
    std::string list(bool detailed) {
        StringOutput out;
        DirectoryListing(tree).write(out, detailed);
        return out.text;
    }
    EntryTree tree;
};

// Directories come in the tree's order, each with its entries in the order
// added, whatever their refusals; the size is the one recorded, not the
// data's; a second name of a directory is a line of its directory's block
// alone.
TEST(DirectoryListing, BlocksInTheTreesOrder) {
    TreeMaker m;
    uint32_t a = m.add(0, "a", EntryKind::DIRECTORY, 101, sized(4096));
    m.add(0, "f", EntryKind::FILE, 102, sized(5));
    m.tree.addSection(DataSection{8192, 700});
    m.add(0, "a", EntryKind::FILE, 103, sized(6), Refusal::NAME_GIVEN_TWICE);
    m.add(0, "again", EntryKind::DIRECTORY, 101, sized(4096), Refusal::DIRECTORY_NAMED_AGAIN);
    m.add(a, "empty", EntryKind::DIRECTORY, 104, sized(40));
    m.add(a, "x", EntryKind::SYMLINK, 105, sized(3));
    EXPECT_EQ(".                        2048    100   100\n"
              "..                       2048    100   100\n"
              "a                        4096    101   100\n"
              "f                           5    102   100\n"
              "a                           6    103   100\n"
              "again                    4096    101   100\n"
              "\n"
              ".                        4096    101   101\n"
              "..                       2048    100   101\n"
              "empty                      40    104   101\n"
              "x                           3    105   101\n"
              "\n"
              ".                          40    104   104\n"
              "..                       4096    101   104\n"
              "\n",
              m.list(false));
    StringOutput none;
    EntryTree empty;
    DirectoryListing(empty).write(none, true);
    EXPECT_EQ("", none.text);
}

// A name is escaped and UTF-8 counts by characters; a name that fills its
// column and a number that fills its own are kept apart by one blank,
// unless the name ends in one.
TEST(DirectoryListing, Columns) {
    TreeMaker m;
    m.add(0, "\xc3\xa9t\xc3\xa9", EntryKind::FILE, 1);
    m.add(0, "c\033", EntryKind::FILE, 2);
    m.add(0, std::string(20, 'n'), EntryKind::FILE, 3, sized(123456789));
    m.add(0, std::string(19, 'b') + " ", EntryKind::FILE, 4, sized(123456789));
    m.add(0, "big", EntryKind::FILE, 4000000000u, sized(1234567890123ull));
    EXPECT_EQ(".                        2048    100   100\n"
              "..                       2048    100   100\n"
              "\xc3\xa9t\xc3\xa9                         0      1   100\n"
              "c\\033                       0      2   100\n" +
                  std::string(20, 'n') + " 123456789      3   100\n" + std::string(19, 'b') +
                  " 123456789      4   100\n"
                  "big                 1234567890123 4000000000   100\n"
                  "\n",
              m.list(false));
}

// Recorded attributes as they are (an unspecified owner as the number that
// stands for it, a kind that is none as a plain file's); where no mode is
// recorded, what a read-only file system shows; a time not known as 1970.
// The size is the recorded one in the details too; a tree that keeps no
// attributes lists sizes of 0.
TEST(DirectoryListing, Details) {
    TreeMaker m;
    EntryAttributes dir;
    dir.known = EntryAttributes::MODE | EntryAttributes::TIMES;
    dir.mode = S_IFDIR | 0750;
    dir.links = 2;
    dir.uid = EntryAttributes::NO_OWNER;
    dir.gid = 7;
    dir.size = 2048;
    dir.modified = 1582978455;
    uint32_t d = m.add(0, "d", EntryKind::DIRECTORY, 101, dir);
    EntryAttributes file;
    file.known = EntryAttributes::MODE;
    file.mode = S_IFREG | 04755;
    file.links = 1;
    file.size = 99;
    m.add(d, "f", EntryKind::FILE, 102, file);
    m.tree.addSection(DataSection{4096, 100});
    EntryAttributes other;
    other.known = EntryAttributes::MODE;
    other.mode = 01644;
    m.add(d, "o", EntryKind::OTHER, 103, other);
    m.add(d, "l", EntryKind::SYMLINK, 104, sized(9));
    EXPECT_EQ("dr-xr-xr-x   0        0        0         2048 1970-01-01 00:00 .                        2048    100   100\n"
              "dr-xr-xr-x   0        0        0         2048 1970-01-01 00:00 ..                       2048    100   100\n"
              "drwxr-x---   2 4294967295        7         2048 2020-02-29 12:14 d                        2048    101   100\n"
              "\n"
              "drwxr-x---   2 4294967295        7         2048 2020-02-29 12:14 .                        2048    101   101\n"
              "dr-xr-xr-x   0        0        0         2048 1970-01-01 00:00 ..                       2048    100   101\n"
              "-rwsr-xr-x   1        0        0           99 1970-01-01 00:00 f                          99    102   101\n"
              "-rw-r--r-T   0        0        0            0 1970-01-01 00:00 o                           0    103   101\n"
              "lrwxrwxrwx   0        0        0            9 1970-01-01 00:00 l                           9    104   101\n"
              "\n",
              m.list(true));
    TreeMaker bare(false);
    bare.add(0, "f", EntryKind::FILE, 5, sized(77));
    EXPECT_EQ("-r--r--r--   0        0        0            0 1970-01-01 00:00 f                           0      5   100\n",
              bare.list(true).substr(2 * 106, 106));
}

}  // namespace
