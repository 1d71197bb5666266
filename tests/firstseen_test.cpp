// The first of each set of equal items, with hashes that spread the items
// and with one hash for all of them, whose probes then run through the
// whole table and round its end.
#include <gtest/gtest.h>

#include <vector>

#include "udf/firstseen.h"

namespace {

TEST(FirstSeen, GivesTheFirstOfEachKey) {
    const std::vector<uint64_t> keys = {5, 3, 5, 7, 3, 3, 9, 1u << 20, 7, 0, 1u << 20};
    const std::vector<uint32_t> first = {0, 1, 0, 3, 1, 1, 6, 7, 3, 9, 7};
    for (bool oneHash : {false, true}) {
        SCOPED_TRACE(oneHash ? "one hash" : "the keys as hashes");
        FirstSeen seen(keys.size());
        for (uint32_t i = 0; i < keys.size(); ++i) {
            uint64_t key = keys[i];
            EXPECT_EQ(first[i], seen.note(i, oneHash ? 42 : key, [&](uint32_t other) { return keys[other] == key; }))
                << i;
        }
    }
}

}  // namespace

// Hashes made to collide: the table gives up once the probes pass its
// budget, and until then it answers right; spread hashes never reach it.
TEST(FirstSeen, GivesUpWhenTheHashesPileUp) {
    const uint32_t n = 2000;
    FirstSeen collided(n);
    uint32_t answered = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t first = collided.note(i, 7, [&](uint32_t other) { return other % 1000 == i % 1000; });
        if (first == FirstSeen::CROWDED)
            break;
        EXPECT_EQ(i % 1000, first) << i;
        ++answered;
    }
    EXPECT_LT(answered, n);
    EXPECT_GT(answered, 100u);
    FirstSeen spread(n);
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(i % 1000, spread.note(i, i % 1000, [&](uint32_t other) { return other % 1000 == i % 1000; })) << i;
}
