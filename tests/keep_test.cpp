// The store of what a pipe has passed: what it gives back, where it keeps it,
// its limit, and that a refused append leaves what was kept intact.
#include "support/keep.h"

#include <gtest/gtest.h>

#include "testsupport.h"

#include <dirent.h>

#include <cstdlib>
#include <string>

namespace {

using Result = KeepStore::Result;

const size_t kMemoryPart = 4 << 20;

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + seed) % 251);
    return s;
}

std::string readBack(const KeepStore& store, uint64_t pos, size_t n) {
    std::string out(n, 0);
    size_t copied = 0;
    EXPECT_EQ(Result::Done, store.copy(pos, &out[0], n, copied));
    out.resize(copied);
    return out;
}

size_t entriesIn(const std::string& dir) {
    size_t n = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
        n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    if (d)
        closedir(d);
    return n;
}

// Points $TMPDIR somewhere for one test and puts it back afterwards.
class TemporaryDirectorySetting {
public:
    explicit TemporaryDirectorySetting(const std::string& dir) {
        const char* old = std::getenv("TMPDIR");
        _had = old != nullptr;
        if (_had)
            _old = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TemporaryDirectorySetting() {
        if (_had)
            setenv("TMPDIR", _old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool _had;
    std::string _old;
};

TEST(KeepStore, GivesBackWhatFollowsItsStartAndStopsAtItsEnd) {
    KeepStore store(1000, UINT64_MAX);
    EXPECT_FALSE(store.holds(1000));
    ASSERT_EQ(Result::Done, store.append("abcdef", 6));
    ASSERT_EQ(Result::Done, store.append("ghij", 4));
    EXPECT_EQ(1000u, store.start());
    EXPECT_EQ(1010u, store.end());
    EXPECT_FALSE(store.holds(999));
    EXPECT_TRUE(store.holds(1009));
    EXPECT_FALSE(store.holds(1010));
    EXPECT_EQ("efg", readBack(store, 1004, 3));
    EXPECT_EQ("hij", readBack(store, 1007, 100));
}

// Past the memory part the bytes move to a file that has no name, so a run
// that ends in any way leaves nothing behind; what was in memory comes back
// from the file, across the point where it spilled.
TEST(KeepStore, SpillsPastItsMemoryPartIntoAFileWithoutAName) {
    isotest::TempDir tmp;
    TemporaryDirectorySetting setting(tmp.path());
    const std::string first = pattern(kMemoryPart - 10, 1);
    const std::string second = pattern(100000, 7);
    KeepStore store(0, UINT64_MAX);
    ASSERT_EQ(Result::Done, store.append(first.data(), first.size()));
    ASSERT_EQ(Result::Done, store.append(second.data(), second.size()));
    EXPECT_EQ(0u, entriesIn(tmp.path()));
    EXPECT_EQ(first + second, readBack(store, 0, first.size() + second.size()));
    EXPECT_EQ(first.substr(first.size() - 5) + second.substr(0, 5), readBack(store, first.size() - 5, 10));
}

TEST(KeepStore, KeepsUpToItsLimitAndRefusesTheByteBeyondIt) {
    for (uint64_t limit : {uint64_t(0), uint64_t(10), uint64_t(kMemoryPart + 10)}) {
        SCOPED_TRACE(limit);
        isotest::TempDir tmp;
        TemporaryDirectorySetting setting(tmp.path());
        const std::string bytes = pattern(size_t(limit), 3);
        KeepStore store(0, limit);
        ASSERT_EQ(Result::Done, store.append(bytes.data(), bytes.size()));
        EXPECT_EQ(0u, store.room());
        EXPECT_EQ(Result::OverLimit, store.append("x", 1));
        EXPECT_EQ(limit, store.end());
        if (limit > 0) {
            EXPECT_EQ(bytes, readBack(store, 0, bytes.size()));
        }
    }
}

TEST(KeepStore, RefusesAnAppendThatWouldPassTheLimitWhole) {
    KeepStore store(0, 10);
    ASSERT_EQ(Result::Done, store.append("abcd", 4));
    EXPECT_EQ(6u, store.room());
    EXPECT_EQ(Result::OverLimit, store.append("efghijk", 7));
    EXPECT_EQ(4u, store.end());
    EXPECT_EQ("abcd", readBack(store, 0, 10));
}

TEST(KeepStore, ALimitBelowWhatIsKeptRefusesEveryFurtherByte) {
    KeepStore store(0, 100);
    ASSERT_EQ(Result::Done, store.append("abcdef", 6));
    store.limit(4);
    EXPECT_EQ(0u, store.room());
    EXPECT_EQ(Result::OverLimit, store.append("g", 1));
    EXPECT_EQ("abcdef", readBack(store, 0, 6));
}

// Without a temporary file the store cannot grow past memory; what memory
// holds stays readable.
TEST(KeepStore, SaysWhenItCannotCreateItsTemporaryFile) {
    isotest::TempDir tmp;
    TemporaryDirectorySetting setting(tmp.path("missing"));
    const std::string bytes = pattern(kMemoryPart, 5);
    KeepStore store(0, UINT64_MAX);
    ASSERT_EQ(Result::Done, store.append(bytes.data(), bytes.size()));
    EXPECT_EQ(Result::NoTemporaryFile, store.append("x", 1));
    EXPECT_EQ(kMemoryPart, store.end());
    EXPECT_EQ(bytes.substr(kMemoryPart - 8), readBack(store, kMemoryPart - 8, 8));
}

}  // namespace
