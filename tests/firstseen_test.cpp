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
