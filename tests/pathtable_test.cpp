// Which directories the path table gives a path: the answer that lets a
// caller ask before it builds a path, and that must agree with the path and
// its length, which end the run where there is none.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "iso/pathtable.h"

namespace {

void addRecord(std::string& table, const std::string& name, uint32_t lba, uint16_t parent) {
    table += char(name.size());
    table += char(0);
    for (int shift = 0; shift < 32; shift += 8)
        table += char((lba >> shift) & 0xFF);
    table += char(parent & 0xFF);
    table += char(parent >> 8);
    table += name;
    if (name.size() % 2 == 1)
        table += char(0);
}

// Records 1 to 5: the root (block 20); A in the root (21); B whose parent
// number no record has (22); C and D each other's parents (23 and 24).
class PathTableReach : public ::testing::Test {
protected:
    void SetUp() override {
        std::string table;
        addRecord(table, std::string(1, '\0'), 20, 1);
        addRecord(table, "A", 21, 1);
        addRecord(table, "B", 22, 9);
        addRecord(table, "C", 23, 5);
        addRecord(table, "D", 24, 4);
        _file = tmpfile();
        ASSERT_NE(nullptr, _file);
        ASSERT_EQ(table.size(), fwrite(table.data(), 1, table.size(), _file));
        rewind(_file);
        istream2 in(_file);
        _table.read(in, 0, table.size());
        _table.snort();
    }
    void TearDown() override {
        if (_file != nullptr)
            fclose(_file);
    }

    FILE* _file = nullptr;
    PathTable _table;
};

TEST_F(PathTableReach, AnswersWithoutFailingAndAgreesWithThePaths) {
    PathTablePaths paths(_table);
    EXPECT_TRUE(paths.hasPath(20));
    EXPECT_EQ(0u, paths.length(20));
    EXPECT_TRUE(paths.hasPath(21));
    EXPECT_EQ(2u, paths.length(21));
    ASSERT_EQ(1u, paths.path(21).size());
    EXPECT_STREQ("A", paths.path(21)[0].c_str());
    for (uint32_t lba : {22u, 23u, 24u, 99u}) {
        SCOPED_TRACE(lba);
        EXPECT_FALSE(paths.hasPath(lba));
        EXPECT_THROW(paths.length(lba), Failure);
        EXPECT_THROW(paths.path(lba), Failure);
    }
    EXPECT_EQ(nullptr, _table.findByLBA(99));
    ASSERT_NE(nullptr, _table.findByLBA(22));
    EXPECT_STREQ("B", _table.findByLBA(22)->name());
}

}  // namespace
