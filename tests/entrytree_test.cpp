// The attributes a tree gives back for each entry are those it was added
// with, though entries of equal attributes share them: each fact alone
// tells two entries apart, however many other attributes came between.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tree/entrytree.h"

namespace {

EntryAttributes base() {
    EntryAttributes a;
    a.known = EntryAttributes::MODE | EntryAttributes::TIMES;
    a.links = 1;
    a.mode = 0100644;
    a.uid = 10;
    a.gid = 20;
    a.modified = 1262390400;
    a.accessed = 1262390500;
    a.modifiedNanoseconds = 1000;
    a.accessedNanoseconds = 2000;
    a.size = 833;
    return a;
}

struct Change {
    const char* fact;
    std::function<void(EntryAttributes&)> apply;
};

const std::vector<Change>& changes() {
    static const std::vector<Change> all = {
        {"known", [](EntryAttributes& a) { a.known |= EntryAttributes::ACCESSED; }},
        {"links", [](EntryAttributes& a) { a.links = 2; }},
        {"mode", [](EntryAttributes& a) { a.mode = 0100600; }},
        {"uid", [](EntryAttributes& a) { a.uid = 11; }},
        {"gid", [](EntryAttributes& a) { a.gid = 21; }},
        {"modified", [](EntryAttributes& a) { a.modified += 1; }},
        {"accessed", [](EntryAttributes& a) { a.accessed += 1; }},
        {"modified nanoseconds", [](EntryAttributes& a) { a.modifiedNanoseconds += 1; }},
        {"accessed nanoseconds", [](EntryAttributes& a) { a.accessedNanoseconds += 1; }},
        {"size", [](EntryAttributes& a) { a.size += 1; }},
    };
    return all;
}

bool same(const EntryAttributes& a, const EntryAttributes& b) {
    return a.known == b.known && a.links == b.links && a.mode == b.mode && a.uid == b.uid && a.gid == b.gid &&
           a.modified == b.modified && a.accessed == b.accessed && a.modifiedNanoseconds == b.modifiedNanoseconds &&
           a.accessedNanoseconds == b.accessedNanoseconds && a.size == b.size;
}

uint32_t addFile(EntryTree& tree, const EntryAttributes& a) {
    NewEntry e;
    e.name = "f";
    e.nameLength = 1;
    e.parent = 0;
    return tree.add(e, a);
}

// The order added: the base, then each change after the base and after
// the change before it, then the base again after every change; then each
// change once more, when many others have come since.
TEST(EntryTreeAttributes, EachEntryKeepsItsOwn) {
    EntryTree tree;
    NewEntry root;
    root.kind = EntryKind::DIRECTORY;
    tree.add(root, EntryAttributes());
    std::vector<std::pair<std::string, EntryAttributes>> added;
    auto add = [&](const std::string& label, const EntryAttributes& a) {
        EXPECT_EQ(added.size() + 1, addFile(tree, a));
        added.push_back({label, a});
    };
    for (const Change& c : changes()) {
        EntryAttributes changed = base();
        c.apply(changed);
        add("base", base());
        add(c.fact, changed);
        add(c.fact, changed);
    }
    add("base", base());
    for (const Change& c : changes()) {
        EntryAttributes changed = base();
        c.apply(changed);
        add(std::string(c.fact) + ", again", changed);
    }
    ASSERT_EQ(added.size() + 1, tree.size());
    EXPECT_TRUE(same(EntryAttributes(), tree.attributes(0)));
    for (size_t i = 0; i < added.size(); ++i)
        EXPECT_TRUE(same(added[i].second, tree.attributes(i + 1))) << "entry " << i + 1 << ": " << added[i].first;
}

// A tree that keeps no attributes gives none, whatever it was given.
TEST(EntryTreeAttributes, NoneWhereTheTreeKeepsNone) {
    EntryTree tree(false);
    NewEntry root;
    root.kind = EntryKind::DIRECTORY;
    tree.add(root, base());
    addFile(tree, base());
    for (size_t i = 0; i < tree.size(); ++i)
        EXPECT_TRUE(same(EntryAttributes(), tree.attributes(i))) << i;
}

}  // namespace
