// Finds, among items handed over one at a time, the first one equal to
// each, in one pass and not by sorting them: the names given twice in a
// directory, the names of one file entry. A table of open addressing over
// the items' numbers, at least twice as large as the items it is made for,
// so that a probe always ends at a free slot. Hashes that an image made to
// collide would make the probes quadratic: past a budget the table gives
// up, and the caller sorts instead.
#ifndef QUORVEL_FIRSTSEEN_H
#define QUORVEL_FIRSTSEEN_H

#include "support/common.h"

class FirstSeen {
public:
    // Room for `items` items.
    explicit FirstSeen(size_t items);

    static const uint32_t CROWDED = UINT32_MAX;

    // The first item noted that `equal(other)` says equals `item`, whose
    // hash is `hash`; when there is none, `item` itself, which is noted.
    // CROWDED once the probes of all the items noted pass a few for each
    // item, which spread hashes never take; the table is then of no use.
    // REQUIRES: fewer items noted than the table was made for; items that
    // are equal have one hash; `item` is not CROWDED.
    template <typename Equal>
    uint32_t note(uint32_t item, uint64_t hash, Equal equal) {
        const size_t mask = _slots.size() - 1;
        size_t k = slotOf(hash);
        for (; _slots[k] != FREE; k = (k + 1) & mask) {
            if (_probesLeft == 0)
                return CROWDED;
            --_probesLeft;
            if (equal(_slots[k]))
                return _slots[k];
        }
        _slots[k] = item;
        return item;
    }

private:
    static constexpr uint32_t FREE = UINT32_MAX;

    size_t slotOf(uint64_t hash) const;

    unsigned _bits;
    mystl::vector<uint32_t> _slots;
    size_t _probesLeft;
};

#endif
