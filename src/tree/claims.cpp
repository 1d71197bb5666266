// Claims of file data.
#include "tree/claims.h"

namespace {
// Lets files claim runs of the image without two claims sharing a byte. index() sorts the
// non-empty owned extents by start and clears the tree of marks; claim() then looks for the last
// marked extent that starts before the new one's end, and marks the new one if the two do not
// meet. Extents must all be added before index(), and index() must run before claim().
struct ByStart {
    uint64_t start;
    uint32_t extent;
};

bool earlier(const ByStart& a, const ByStart& b) { return a.start != b.start ? a.start < b.start : a.extent < b.extent; }

size_t lowestBit(size_t i) { return i & (~i + 1); }

bool byPreference(const DataClaims::Request& a, const DataClaims::Request& b) {
    if (a.start != b.start)
        return a.start < b.start;
    if (a.length != b.length)
        return a.length > b.length;
    return a.owner < b.owner;
}
}  // namespace

void DataClaims::sortByPreference(mystl::vector<Request>& requests) {
    mystl::sort_distinct(requests.begin(), requests.end(), byPreference);
}

void DataClaims::index() {
    const mystl::vector<Extent>& extents = _extents;
    size_t claimable = 0;
    // An empty or ownerless extent gets no place in start order, so its _positionOf stays NONE and
    // claim() passes over it.
    for (const Extent& e : extents)
        claimable += e.owner != NONE && e.end > e.start ? 1 : 0;
    mystl::vector<ByStart> order;
    order.reserve(claimable);
    for (uint32_t k = 0; k < extents.size(); ++k)
        if (extents[k].owner != NONE && extents[k].end > extents[k].start)
            order.push_back(ByStart{extents[k].start, k});
    mystl::sort_distinct(order.begin(), order.end(), earlier);
    _positionOf.clear();
    _positionOf.reserve(extents.size());
    for (size_t k = 0; k < extents.size(); ++k)
        _positionOf.push_back(NONE);
    _byStart.clear();
    _byStart.reserve(order.size());
    for (uint32_t position = 0; position < order.size(); ++position) {
        _byStart.push_back(order[position].extent);
        _positionOf[order[position].extent] = position;
    }
    _claimed.clear();
    _claimed.reserve(order.size() + 1);
    for (size_t i = 0; i <= order.size(); ++i)
        _claimed.push_back(0);
    _claimedEnd = 0;
}

// Places count from 0 but the tree from 1, since index 0 has no lowest bit to step by. Place 2
// updates nodes 3, 4, 8 and so on.
void DataClaims::mark(size_t position, bool on) {
    for (size_t i = position + 1; i < _claimed.size(); i += lowestBit(i))
        _claimed[i] = on ? _claimed[i] + 1 : _claimed[i] - 1;
}

uint32_t DataClaims::marksBefore(size_t end) const {
    uint32_t count = 0;
    for (size_t i = end; i > 0; i -= lowestBit(i))
        count += _claimed[i];
    return count;
}

// REQUIRES: 1 <= nth <= the number of marks
size_t DataClaims::nthMark(uint32_t nth) const {
    // Descends by halving steps, skipping a node while it holds fewer marks than are still sought.
    // With five places and marks at 1 and 4, nth = 2 skips node 4 (one mark), then stops at node 5
    // and returns place 4.
    size_t position = 0;
    size_t step = 1;
    while (step * 2 < _claimed.size())
        step *= 2;
    for (; step > 0; step /= 2)
        if (position + step < _claimed.size() && _claimed[position + step] < nth) {
            position += step;
            nth -= _claimed[position];
        }
    return position;
}

// The claimed extents never overlap, so in start order their ends rise too:
// the last one that starts before `end` is the only one that can reach past
// a point before it. Returns its place in start order, or NONE.
size_t DataClaims::lastClaimedBefore(uint64_t end) const {
    size_t low = mystl::partitionPoint(_byStart.size(), [&](size_t i) { return _extents[_byStart[i]].start < end; });
    uint32_t before = marksBefore(low);
    return before == 0 ? size_t(NONE) : nthMark(before);
}

uint32_t DataClaims::claim(uint32_t first, uint32_t count) {
    for (uint32_t k = first; k < first + count; ++k) {
        uint32_t position = _positionOf[k];
        if (position == NONE)
            continue;
        size_t last = _extents[k].start >= _claimedEnd ? size_t(NONE) : lastClaimedBefore(_extents[k].end);
        // Ends are exclusive, so extents that merely touch do not overlap.
        if (last != size_t(NONE) && _extents[_byStart[last]].end > _extents[k].start) {
            // Undoes the marks this call has made, so a refused file holds nothing. _claimedEnd
            // may stay too high, which costs a search but never misses an overlap.
            for (uint32_t j = first; j < k; ++j)
                if (_positionOf[j] != NONE)
                    mark(_positionOf[j], false);
            return _extents[_byStart[last]].owner;
        }
        mark(position, true);
        if (_extents[k].end > _claimedEnd)
            _claimedEnd = _extents[k].end;
    }
    return NONE;
}
