// Claims of file data: what overlaps is refused and names its owner, a
// refused file leaves nothing claimed, and empty extents never count.
#include <gtest/gtest.h>

#include <vector>

// Last: it brings the support library's names into the global namespace.
#include "tree/claims.h"

namespace {

using Extent = DataClaims::Extent;

struct File {
    uint32_t first;
    uint32_t count;
};

struct Case {
    const char* label;
    std::vector<Extent> extents;
    std::vector<File> claims;         // in the order they are made
    std::vector<uint32_t> expected;  // owner each claim overlaps, or NONE
};

const uint32_t NONE = DataClaims::NONE;

TEST(DataClaims, RefuseOverlapsAndNameTheirOwner) {
    const std::vector<Case> cases = {
        {"disjoint and touching", {{0, 10, 0}, {10, 20, 1}, {30, 40, 2}}, {{0, 1}, {1, 1}, {2, 1}}, {NONE, NONE, NONE}},
        {"the same start", {{0, 10, 0}, {0, 5, 1}}, {{0, 1}, {1, 1}}, {NONE, 0}},
        {"starting inside", {{0, 10, 0}, {5, 15, 1}}, {{0, 1}, {1, 1}}, {NONE, 0}},
        {"ending inside", {{5, 15, 0}, {0, 6, 1}}, {{0, 1}, {1, 1}}, {NONE, 0}},
        {"holding another", {{5, 6, 0}, {0, 100, 1}}, {{0, 1}, {1, 1}}, {NONE, 0}},
        {"its own sections", {{0, 10, 0}, {20, 30, 0}, {5, 8, 0}}, {{0, 3}}, {0}},
        {"a refused file leaves nothing claimed", {{0, 10, 0}, {50, 60, 0}, {5, 6, 0}, {50, 55, 1}}, {{0, 3}, {3, 1}},
         {0, NONE}},
        {"empty extents never count", {{0, 0, 0}, {0, 10, 1}, {3, 3, 2}}, {{0, 1}, {1, 1}, {2, 1}}, {NONE, NONE, NONE}},
        {"the nearest claimed before, among many", {{0, 1, 0}, {100, 200, 1}, {300, 301, 2}, {150, 160, 3}},
         {{0, 1}, {1, 1}, {2, 1}, {3, 1}}, {NONE, NONE, NONE, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DataClaims claims;
        for (const Extent& e : c.extents)
            claims.add(e);
        claims.index();
        for (size_t i = 0; i < c.claims.size(); ++i)
            EXPECT_EQ(c.expected[i], claims.claim(c.claims[i].first, c.claims[i].count)) << "claim " << i;
    }
}

}  // namespace
