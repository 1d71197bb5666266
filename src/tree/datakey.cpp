// Keys of entries' data.
#include "tree/datakey.h"

namespace {
// Builds keys that sort entries with the same data next to each other, then confirms a match
// section by section. Runs of zeros enter the key with start 0 and a flag in the hash, which keeps
// them apart from real data at 0.
uint64_t keyStart(const DataSection& s) { return s.isZeros() ? 0 : s.start; }
}  // namespace

DataKey dataKeyOf(const EntryTree& tree, const Entry& e, uint32_t item) {
    Fnv1a64 hash;
    for (uint32_t k = 0; k < e.sectionCount; ++k) {
        const DataSection& s = tree.section(e, k);
        hash.add(keyStart(s));
        hash.add(s.length);
        hash.add(s.isZeros() ? 1 : 0);
    }
    // An entry without sections gets start 0, length 0 and count 0.
    DataSection first = e.sectionCount > 0 ? tree.section(e, 0) : DataSection{0, 0};
    return DataKey{keyStart(first), first.length, e.sectionCount, hash.value(), item};
}

bool byDataKey(const DataKey& a, const DataKey& b) {
    if (!sameDataKey(a, b)) {
        if (a.start != b.start)
            return a.start < b.start;
        if (a.length != b.length)
            return a.length < b.length;
        if (a.count != b.count)
            return a.count < b.count;
        return a.hash < b.hash;
    }
    // The item breaks ties, so entries with equal keys keep a fixed order.
    return a.item < b.item;
}

bool sameDataKey(const DataKey& a, const DataKey& b) {
    return a.start == b.start && a.length == b.length && a.count == b.count && a.hash == b.hash;
}

bool sameSections(const EntryTree& tree, const Entry& a, const Entry& b) {
    if (a.sectionCount != b.sectionCount)
        return false;
    // Order matters here: the same sections in another sequence do not match.
    for (uint32_t k = 0; k < a.sectionCount; ++k) {
        const DataSection& x = tree.section(a, k);
        const DataSection& y = tree.section(b, k);
        if (x.start != y.start || x.length != y.length)
            return false;
    }
    return true;
}
