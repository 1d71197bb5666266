// Rock Ridge: the System Use Sharing Protocol entries of one directory record
// decoded into the POSIX name, link target, attributes, device, times and
// directory relocation that the record carries. Decoding never reads the
// image itself; continuation areas come from a source the caller supplies.
#ifndef QUORVEL_ROCKRIDGE_H
#define QUORVEL_ROCKRIDGE_H

#include "support/common.h"
#include "support/zisofs.h"

// Serves the continuation areas that CE entries name, so that the image model
// decides how the bytes are reached (a file, a pipe's kept bytes, memory).
class ContinuationSource {
public:
    virtual ~ContinuationSource() {}
    // Fills dest with the `length` bytes that start `offset` bytes into block
    // `block`; false when they are not part of the image or cannot be read.
    // The decoder asks only for areas inside one block: offset + length <= 2048.
    virtual bool read(uint32_t block, uint32_t offset, uint32_t length, uint8_t* dest) = 0;
};

// A byte string decoded from the image, of at most N bytes. It may hold any
// byte, '/' and NUL included, and carries no terminator: `length` says where
// it ends.
template <size_t N>
struct ByteText {
    static constexpr size_t CAPACITY = N;
    uint8_t bytes[N];
    size_t length;

    // Adds n bytes at the end; false, changing nothing, when they do not fit.
    bool append(const uint8_t* p, size_t n) {
        if (n > N - length)
            return false;
        for (size_t i = 0; i < n; ++i)
            bytes[length + i] = p[i];
        length += n;
        return true;
    }
};

// One time of a TF entry. A time that the entry does not carry, or carries as
// "not set" or with fields out of range, is not present.
struct RockRidgeTime {
    bool present;
    int64_t seconds;       // since 1970-01-01 00:00:00 UTC, the recorded zone applied
    uint32_t nanoseconds;  // from the hundredths of the 17-byte form, else 0
};

// The first thing found wrong while decoding. Whatever was decoded before it
// (and, for entries that are only skipped, after it) is kept.
enum class RockRidgeProblem {
    NONE,
    BROKEN_ENTRY,         // an entry's length is below 4 or runs past its area: the area ends there
    SHORT_ENTRY,          // an entry is too short for what its kind must hold: it is skipped
    BROKEN_LINK,          // an SL component runs past its entry: the link ends there
    NAME_TOO_LONG,        // the NM name does not fit: no name is given
    TARGET_TOO_LONG,      // the SL target does not fit: the target is empty
    CONTINUATION_OUTSIDE_BLOCK,  // a CE area does not lie within one block
    CONTINUATION_UNREADABLE,     // the source could not serve a CE area
    CONTINUATION_LOOP,           // a CE names an area that was already read
    TOO_MANY_CONTINUATIONS,      // more CE areas or bytes than the bounds allow
};

// What a problem means, as a message names it.
const char* describe(RockRidgeProblem problem);

// Everything Rock Ridge says about one directory record.
struct RockRidge {
    static constexpr size_t NAME_MAX_BYTES = 1023;
    static constexpr size_t TARGET_MAX_BYTES = 4095;

    // At least one Rock Ridge entry (PX PN SL NM CL PL RE TF RR) was found,
    // well-formed or not.
    bool present;
    RockRidgeProblem problem;

    // NM: the alternate name, pieces joined across entries and continuation
    // areas; an NM flagged as the current or parent directory names no bytes.
    bool hasName;
    bool nameIsCurrent;
    bool nameIsParent;
    ByteText<NAME_MAX_BYTES> name;

    // SL: the link target, components joined with '/', a root component
    // making it absolute ("/usr/bin", "../x", "a/b"). The target is broken
    // when a component runs past its entry, when it does not fit, or when a
    // problem ends the decoding while an SL entry says more follows; a
    // problem elsewhere in the record leaves it whole.
    bool isSymlink;
    bool targetBroken;
    ByteText<TARGET_MAX_BYTES> target;

    // PX: file mode (type and permission bits as st_mode has them), link
    // count, owner, group, and the file serial number of the 44-byte form.
    bool hasAttributes;
    uint32_t mode;
    uint32_t links;
    uint32_t uid;
    uint32_t gid;
    bool hasSerial;
    uint32_t serial;

    // PN: the device number's high and low words as stored; writers put the
    // major number in the high word and the minor number in the low one.
    bool hasDevice;
    uint32_t deviceHigh;
    uint32_t deviceLow;

    // TF
    RockRidgeTime creation;
    RockRidgeTime modification;
    RockRidgeTime access;
    RockRidgeTime attributeChange;

    // CL: this record stands for a directory relocated to `childBlock`.
    bool hasChild;
    uint32_t childBlock;
    // PL: in a relocated directory's ".." record, the original parent's block.
    bool hasParent;
    uint32_t parentBlock;
    // RE: this record is the relocated directory itself, to be left out where it stands.
    bool relocated;

    // ZF or Z2: the data is compressed; SF: the data is a sparse file's
    // table, which is not decoded. The first such entry counts.
    bool hasDataMark;
    DataMark dataMark;
};

// Bounds on the continuation areas of one record.
const uint32_t MOST_CONTINUATIONS = 32;
const uint32_t MOST_CONTINUATION_BYTES = 16384;

// The system use area of a directory record: the bytes after its identifier
// and the identifier's pad byte, up to the record's length. `record` holds
// `available` bytes; the area never reaches past them. Empty (length 0) when
// the record has none or is too short to hold its own head.
void systemUseArea(const uint8_t* record, size_t available, const uint8_t*& area, size_t& length);

// What the root directory's "." record says about the sharing protocol: an SP
// entry at the start of its system use area marks its use on the volume, and
// gives the number of bytes to pass over at the start of every other record's
// area. A volume has Rock Ridge when SP is found here; the ER entry that
// should name the extension is not required, as many writers leave it out,
// and entries without SP are not trusted, as other data may stand there.
struct SuspUse {
    bool present;
    uint8_t skip;
};
SuspUse findSusp(const uint8_t* area, size_t length);

// Decodes the system use area of one record into `rr`, which is reset first.
// `skip` bytes at the start are passed over: SuspUse::skip, or 0 for the
// root's "." record. Entries follow one another until an ST entry, the end of
// the area, or an entry whose length cannot be right; then the CE
// continuation area, if one was named, is read from `source` and decoded the
// same way, up to MOST_CONTINUATIONS areas and MOST_CONTINUATION_BYTES bytes.
// The first CE of an area counts and the first entry of each kind does too
// (an NM or SL together with the entries that continue it); later ones are
// passed over. Nothing is thrown: what went wrong is in rr.problem.
void decodeRockRidge(const uint8_t* area, size_t length, uint8_t skip, ContinuationSource& source,
                     RockRidge& rr);

#endif
