// The path table.
#include "iso/pathtable.h"

#include "iso/joliet.h"

#include "support/escape.h"

namespace {
// How much of an identifier of this length a record keeps.
size_t keptNameLength(uint8_t length) { return length < string2::MAX_LENGTH ? length : string2::MAX_LENGTH; }
}  // namespace

PathEntry::PathEntry() : _index(0) {
    mystl::memset(&_pe, 0, sizeof(_pe));
    mystl::memset(_name, 0, sizeof(_name));
}

// The table starts on a block boundary and a head is 8 bytes long, so an odd
// position after the name means a pad byte follows a name of odd length. The
// pad byte is read, not skipped, so that a table cut short is noticed.
void PathEntry::read(istream2& is, bool ucs2) {
    is.read(reinterpret_cast<char*>(&_pe), sizeof(_pe));
    if (is.gcount() < sizeof(_pe))
        throw Failure("The image ends inside its path table");
    char identifier[256];
    is.read(identifier, _pe.length);
    if (is.gcount() < _pe.length)
        throw Failure("The image ends inside its path table");
    if (ucs2 && !(_pe.length == 1 && uint8_t(identifier[0]) <= 1))
        utf16beToUtf8(reinterpret_cast<const uint8_t*>(identifier), _pe.length, _name, string2::MAX_LENGTH);
    else
        mystl::memcpy(_name, identifier, keptNameLength(_pe.length));
    if (is.tellg() % 2 == 1) {
        is.read(identifier, 1);
        if (is.gcount() < 1)
            throw Failure("The image ends inside its path table");
    }
}

void PathEntry::dump(ostream2& os) const {
    os << dec << setw(4) << uint32_t(_index);
    os << ":";
    os << setw(5) << uint32_t(parent());
    os << hex << " ";
    os << offsetLBA();
    os << dec;
    os << " ";
    // The whole identifier is kept, zero bytes included, and shown escaped;
    // a one-byte identifier 0 (the root's) or 1 shows as it always has.
    size_t length = keptNameLength(_pe.length);
    if (length == 1 && uint8_t(_name[0]) <= 1)
        os << _name;
    else
        writeEscaped(os, _name, length);
}

namespace {
const int MOST_DIRECTORIES = 65535;
const uint32_t UNMEASURED = UINT32_MAX - 2;
const uint32_t MEASURING = UINT32_MAX - 1;
const uint32_t UNREACHABLE = UINT32_MAX;
const uint32_t LONGEST = UINT32_MAX - 3;

uint32_t longerBy(uint32_t length, size_t name) {
    uint64_t sum = uint64_t(length) + 1 + name;
    return sum < LONGEST ? uint32_t(sum) : LONGEST;
}
}  // namespace

// Every record takes at least its 8-byte head, so the loop ends within the
// table's size, or at the end of the input, which is an error.
void PathTable::read(istream2& is, uint32_t lba, size_t n, bool ucs2) {
    _offsetLBA = lba;
    _size = n;
    uint64_t start = uint64_t(lba) * BLOCK_SIZE;
    is.moveTo(start);
    uint64_t end = start + n;
    int i = 1;
    while (is.tellg() < end) {
        if (i > MOST_DIRECTORIES)
            throw Failure("The path table holds more than 65535 directories, more than a parent number can name");
        PathEntry pe;
        pe.read(is, ucs2);
        pe.index(i);
        push_back(pe);
        ++i;
    }
    if (empty())
        throw Failure("The path table is empty: the image has no root directory");
}

bool PathTable::wayToSort(const PathEntry& p1, const PathEntry& p2) { return p1.offsetLBA() < p2.offsetLBA(); }

void PathTable::snort() {
    mystl::heap_sort(begin(), end(), wayToSort);
    indexPositions();
    measurePaths();
}

// Each chain of parents is climbed once: a walk stops at the first entry
// whose length is known, so the whole table costs one step per entry.
void PathTable::measurePaths() {
    _pathLength.clear();
    _pathLength.reserve(size());
    for (size_t i = 0; i < size(); ++i)
        _pathLength.push_back(UNMEASURED);
    mystl::vector<uint32_t> chain;
    for (size_t start = 0; start < size(); ++start) {
        chain.clear();
        size_t known = walkToKnownLength(start, chain);
        uint32_t length = known < size() ? _pathLength[known] : UNREACHABLE;
        if (length == MEASURING)
            length = UNREACHABLE;
        for (size_t k = chain.size(); k-- > 0;) {
            if (length != UNREACHABLE)
                length = longerBy(length, mystl::strlen((*this)[chain[k]].name()));
            _pathLength[chain[k]] = length;
        }
    }
}

// Climbs from pos, marking the entries passed, to an entry whose length is
// known or being measured (a cycle), or to the root; returns its position,
// or size() for a parent number that no entry has.
size_t PathTable::walkToKnownLength(size_t pos, mystl::vector<uint32_t>& chain) {
    while (_pathLength[pos] == UNMEASURED) {
        if (isRoot((*this)[pos])) {
            _pathLength[pos] = 0;
            break;
        }
        _pathLength[pos] = MEASURING;
        chain.push_back(uint32_t(pos));
        int parent = (*this)[pos].parent();
        if (size_t(parent) >= _positionOfIndex.size() || _positionOfIndex[size_t(parent)] == UINT32_MAX)
            return size();
        pos = _positionOfIndex[size_t(parent)];
    }
    return pos;
}

// "onzin", and on a second line what of the table is wrong and what to try.
void PathTable::fail(const char* what, uint32_t number) const {
    ostringstream2 why;
    why << "onzin\nThe path table at block " << _offsetLBA << " " << what << " " << number
        << ": -p shows the table; --names=joliet and --names=udf read trees of their own, where the image has them";
    throw Failure(why.str());
}

uint32_t PathTable::hostPathLength(uint32_t lba) const {
    const PathEntry& pe = getByLBA(lba);
    uint32_t length = _pathLength[size_t(&pe - &(*this)[0])];
    if (length == UNREACHABLE)
        fail("climbs in a cycle, or misses the root, from the directory at block", lba);
    return length;
}

bool PathTable::reaches(uint32_t lba) const {
    const PathEntry* pe = findByLBA(lba);
    return pe != nullptr && _pathLength[size_t(pe - &(*this)[0])] != UNREACHABLE;
}

void PathTable::indexPositions() {
    _positionOfIndex.clear();
    for (size_t i = 0; i <= size(); ++i)
        _positionOfIndex.push_back(UINT32_MAX);
    for (size_t pos = size(); pos-- > 0;) {
        int index = (*this)[pos].index();
        if (index >= 1 && size_t(index) <= size())
            _positionOfIndex[size_t(index)] = uint32_t(pos);
    }
}

// The entries are in ascending block order, so the first of equal blocks is
// found by halving.
const PathEntry* PathTable::findByLBA(uint32_t lba) const {
    size_t low = mystl::partitionPoint(size(), [&](size_t i) { return (*this)[i].offsetLBA() < lba; });
    if (low == size() || (*this)[low].offsetLBA() != lba)
        return nullptr;
    return &(*this)[low];
}

const PathEntry& PathTable::getByLBA(uint32_t lba) const {
    const PathEntry* pe = findByLBA(lba);
    if (pe == nullptr)
        fail("names no directory at block", lba);
    return *pe;
}

const PathEntry& PathTable::getByIndex(int i) const {
    if (i < 1 || size_t(i) >= _positionOfIndex.size() || _positionOfIndex[size_t(i)] == UINT32_MAX)
        fail("has no record of the parent number", uint32_t(i));
    return (*this)[_positionOfIndex[size_t(i)]];
}

// Climbs the parent numbers to the root. A chain longer than the table has
// entries is a cycle or misses the root, which is as wrong as a parent number
// that no entry has.
FSPath PathTable::recurse(uint32_t lba) const {
    FSPath path;
    const PathEntry* pe = &getByLBA(lba);
    if (isRoot(*pe))
        return path;
    path.push_back(string2(pe->name()));
    for (size_t steps = 0;; ++steps) {
        if (steps >= size())
            fail("climbs in a cycle, or misses the root, from the directory at block", lba);
        pe = &getByIndex(pe->parent());
        if (isRoot(*pe))
            break;
        path.push_back(string2(pe->name()));
    }
    mystl::reverse(path.begin(), path.end());
    return path;
}

void PathTable::dump(ostream2& os) const {
    os << "Path table starts at block " << _offsetLBA << ", size " << uint64_t(_size) << "\n";
    for (const PathEntry& pe : *this) {
        pe.dump(os);
        os << "\n";
    }
}

bool PathTablePaths::lastLevel(uint32_t lba, uint32_t& parentLba, const char*& name, size_t& length) const {
    const PathEntry& pe = _pt.getByLBA(lba);
    if (_pt.isRoot(pe))
        return false;
    parentLba = _pt.getByIndex(pe.parent()).offsetLBA();
    name = pe.name();
    length = mystl::strlen(name);
    return true;
}
