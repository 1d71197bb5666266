// The record decoders of the name spaces beyond plain ISO 9660: each turns a
// directory record, as it is read, into its name on the host and what else
// its name space records (Rock Ridge's attributes, times, links and
// relocations; Joliet's UTF-8 names; ISO names without their versions).
#ifndef QUORVEL_DECODERS_H
#define QUORVEL_DECODERS_H

#include "support/common.h"
#include "iso/directory.h"
#include "iso/rockridge.h"

// ISO 9660 identifiers as names: without the ";N" version, and for a file
// without the "." an empty extension leaves.
class IsoNameDecoder : public RecordDecoder {
public:
    void decode(const uint8_t* record, size_t length, DirEntry& e, NamePool& pool) override;
};

// Joliet identifiers, UTF-16 big-endian, as UTF-8 names without versions.
class JolietDecoder : public RecordDecoder {
public:
    void decode(const uint8_t* record, size_t length, DirEntry& e, NamePool& pool) override;
};

// Whether the image carries Rock Ridge: an SP entry in the root directory's
// own record, whose skip length applies to every other record. Reads that
// record from `s` and comes back to where it was.
bool findRockRidge(istream2& s, uint32_t rootLba, uint8_t& skip);

// Rock Ridge names and extras. A record without an NM entry keeps its ISO
// name without its version, unless it goes on with the file of the record
// before it (a file in several extents), whose name it then takes; one whose
// NM entry is flagged as the current or parent directory is named "." or
// "..". Continuation areas are read from the input, within the volume.
// Broken entries are named on `err` and counted.
class RockRidgeDecoder : public RecordDecoder {
public:
    RockRidgeDecoder(istream2& s, uint8_t skip, uint32_t rootLba, uint64_t imageEnd, ostream2& err);
    void decode(const uint8_t* record, size_t length, DirEntry& e, NamePool& pool) override;
    int problems() const { return _problems; }

private:
    // Serves a CE area by moving the input there and back.
    class Continuations : public ContinuationSource {
    public:
        Continuations(istream2& s, uint64_t imageEnd) : _s(s), _imageEnd(imageEnd) {}
        bool read(uint32_t block, uint32_t offset, uint32_t length, uint8_t* dest) override;

    private:
        istream2& _s;
        uint64_t _imageEnd;
    };

    void keepRockRidgeName(DirEntry& e, NamePool& pool);
    bool continuesTheFileBefore(const uint8_t* record, const DirEntry& e) const;
    void rememberSection(const uint8_t* record, const DirEntry& e);
    void keepExtras(DirEntry& e, NamePool& pool);

    istream2& _s;
    uint8_t _skip;
    uint32_t _rootLba;
    ostream2& _err;
    Continuations _continuations;
    RockRidge _rr;
    int _problems;
    // The last record read, when more extents of its file follow: its
    // identifier and the name it was given.
    bool _sectionFollows;
    uint8_t _sectionIdentifier[255];
    size_t _sectionIdentifierLength;
    const char* _sectionName;
    size_t _sectionNameLength;
    // The extras kept last and the pool that holds them.
    const RecordExtras* _lastExtras;
    const NamePool* _lastExtrasPool;
};

#endif
