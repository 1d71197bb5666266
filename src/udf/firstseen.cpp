// The first of each set of equal items.
#include "udf/firstseen.h"

// A table at most half full takes about two probes an item with spread
// hashes; sixteen leave room for clusters that chance makes.
FirstSeen::FirstSeen(size_t items) : _bits(1), _probesLeft(16 * items + 64) {
    while ((size_t(1) << _bits) < 2 * items)
        ++_bits;
    _slots.assign(size_t(1) << _bits, FREE);
}

// Multiplying by 2^64 divided by the golden ratio spreads hashes that
// differ in their low bits alone, such as blocks close together, over the
// high bits.
size_t FirstSeen::slotOf(uint64_t hash) const { return size_t((hash * 0x9E3779B97F4A7C15ull) >> (64 - _bits)); }
