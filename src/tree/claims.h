// Which file keeps each byte of file data: files claim their extents one at
// a time, and a file whose extent overlaps an extent already claimed (its
// own included) claims nothing. So the extents claimed never overlap, and
// what is written from them is never more than the image holds.
#ifndef QUORVEL_CLAIMS_H
#define QUORVEL_CLAIMS_H

#include "support/common.h"

class DataClaims {
public:
    static constexpr uint32_t NONE = UINT32_MAX;

    // One extent of file data, in bytes of the image, and the file it is of
    // (NONE for an extent that no file claims). Empty extents are passed over.
    struct Extent {
        uint64_t start;
        uint64_t end;
        uint32_t owner;
    };

    // A file that will claim its data: where the data starts, how long it is
    // in all, and the file.
    struct Request {
        uint64_t start;
        uint64_t length;
        uint32_t owner;
    };

    // Puts the requests in the order in which files claim their data: where
    // it starts, then the longest first, so that of files that share a start
    // the one holding the most is kept, whatever order they are written in.
    static void sortByPreference(mystl::vector<Request>& requests);

    // Makes room for n extents.
    void reserve(size_t n) { _extents.reserve(n); }
    // Adds the next extent that may be claimed; they are numbered in the order
    // they are added.
    void add(const Extent& e) { _extents.push_back(e); }
    // Prepares the claims once every extent is added.
    void index();
    // Claims extents first .. first + count - 1 for their owner, all or none;
    // returns the owner of the extent that one of them overlaps, or NONE.
    uint32_t claim(uint32_t first, uint32_t count);

private:
    size_t lastClaimedBefore(uint64_t end) const;
    void mark(size_t position, bool on);
    uint32_t marksBefore(size_t end) const;
    size_t nthMark(uint32_t nth) const;

    mystl::vector<Extent> _extents;
    // Extent numbers in the order of their starts, and each one's place there.
    mystl::vector<uint32_t> _byStart;
    mystl::vector<uint32_t> _positionOf;
    // A Fenwick tree of the claimed places in start order: marking, and
    // finding the last claimed extent before a point, take log n steps.
    mystl::vector<uint32_t> _claimed;
    // No extent ever claimed ends past this: an extent that starts there or
    // later overlaps none, as each does when files claim in start order.
    uint64_t _claimedEnd = 0;
};

#endif
