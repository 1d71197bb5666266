// The key of an entry's data: equal section lists give equal keys, and a
// run of zeros is never taken for bytes of the image at its start.
#include <gtest/gtest.h>

#include <vector>

#include "tree/datakey.h"
#include "tree/entrytree.h"

namespace {

const uint64_t ZEROS = DataSection::ZEROS;

// The parent is entry 0, so the tree must already hold its root. addSection names no entry, so the
// sections are added straight after the file they belong to.
uint32_t addFile(EntryTree& tree, const std::vector<DataSection>& sections) {
    NewEntry e;
    e.name = "f";
    e.nameLength = 1;
    e.parent = 0;
    uint32_t i = tree.add(e, EntryAttributes());
    for (const DataSection& s : sections)
        tree.addSection(s);
    return i;
}

TEST(DataKey, EqualListsMeetAndOthersDoNot) {
    EntryTree tree;
    NewEntry root;
    root.kind = EntryKind::DIRECTORY;
    tree.add(root, EntryAttributes());
    // Some pairs share their first section and differ only later, so a comparison that stopped at
    // the first one would fail here.
    const struct {
        const char* label;
        std::vector<DataSection> a, b;
        bool same;
    } cases[] = {
        {"one list", {{4096, 100}, {8192, 5}}, {{4096, 100}, {8192, 5}}, true},
        {"another second section", {{4096, 100}, {8192, 5}}, {{4096, 100}, {10240, 5}}, false},
        {"one section more", {{4096, 100}}, {{4096, 100}, {8192, 5}}, false},
        {"zeros against bytes at the start", {{ZEROS, 100}}, {{0, 100}}, false},
        {"the same zeros", {{0, 10}, {ZEROS, 100}}, {{0, 10}, {ZEROS, 100}}, true},
        {"no data", {}, {}, true},
    };
    for (const auto& c : cases) {
        uint32_t a = addFile(tree, c.a), b = addFile(tree, c.b);
        const DataKey ka = dataKeyOf(tree, tree[a], 1), kb = dataKeyOf(tree, tree[b], 2);
        // Lists that differ may still share a key, as long as sameSections tells them apart; equal
        // lists must pass both.
        EXPECT_EQ(c.same, sameDataKey(ka, kb) && sameSections(tree, tree[a], tree[b])) << c.label;
        EXPECT_EQ(c.same, sameSections(tree, tree[a], tree[b])) << c.label;
        if (c.same) {
            EXPECT_TRUE(sameDataKey(ka, kb)) << c.label;
            // The keys were made with items 1 and 2, so the first sorts before the second when the
            // data is equal.
            EXPECT_TRUE(byDataKey(ka, kb)) << c.label << ": equal keys go by item";
        }
    }
}

}  // namespace
