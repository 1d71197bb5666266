// Rock Ridge entries of a directory record's system use area.
#include "iso/rockridge.h"

#include "support/calendar.h"

namespace {
// Entry head: signature (2), length (1), version (1).
const size_t ENTRY_HEAD = 4;
// A record's fixed head before its identifier, and the identifier length's place in it.
const size_t RECORD_HEAD = 33;
const size_t IDENTIFIER_LENGTH_AT = 32;

// Smallest lengths of the entries whose data the decoder reads.
const size_t CE_LENGTH = 28;
const size_t FLAGGED_LENGTH = 5;  // NM, SL, TF: the head and a flags byte
const size_t PX_LENGTH = 36;
const size_t PX_SERIAL_LENGTH = 44;
const size_t PN_LENGTH = 20;
const size_t LOCATION_LENGTH = 12;  // CL, PL
const size_t SP_LENGTH = 7;

const uint8_t NM_CONTINUE = 0x01;
const uint8_t NM_CURRENT = 0x02;
const uint8_t NM_PARENT = 0x04;

const uint8_t SL_CONTINUE = 0x01;
const uint8_t COMPONENT_CONTINUE = 0x01;
const uint8_t COMPONENT_CURRENT = 0x02;
const uint8_t COMPONENT_PARENT = 0x04;
const uint8_t COMPONENT_ROOT = 0x08;
const uint8_t COMPONENT_VOLUME_ROOT = 0x10;
const uint8_t COMPONENT_HOST = 0x20;

// TF flags bits 0 to 6 stand for the creation, modification, access,
// attribute change, backup, expiration and effective times, in that order.
const int TF_TIMES = 7;
const int TF_KEPT_TIMES = 4;
const uint8_t TF_LONG_FORM = 0x80;
const size_t SHORT_TIME = 7;
const size_t LONG_TIME = 17;

bool isSignature(const uint8_t* entry, char a, char b) { return entry[0] == uint8_t(a) && entry[1] == uint8_t(b); }

bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

RockRidgeTime makeTime(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                       uint8_t zoneByte) {
    RockRidgeTime t = {false, 0, 0};
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return t;
    t.present = true;
    t.seconds = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second -
                int64_t(isoZoneMinutes(zoneByte)) * 60;
    return t;
}

// Directory record form: years since 1900, month, day, hour, minute, second,
// zone. All zero means "not set".
RockRidgeTime shortTime(const uint8_t* p) {
    if (allZero(p, SHORT_TIME))
        return RockRidgeTime{false, 0, 0};
    return makeTime(1900 + int64_t(p[0]), p[1], p[2], p[3], p[4], p[5], p[6]);
}

bool digitsValue(const uint8_t* p, size_t n, int64_t& value) {
    value = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        value = value * 10 + (p[i] - '0');
    }
    return true;
}

// Volume descriptor form: "YYYYMMDDHHMMSScc" in digits, then the zone. All
// digits '0' (or all bytes zero) means "not set".
RockRidgeTime longTime(const uint8_t* p) {
    RockRidgeTime unset = {false, 0, 0};
    int64_t year, month, day, hour, minute, second, hundredths;
    if (allZero(p, LONG_TIME))
        return unset;
    if (!digitsValue(p, 4, year) || !digitsValue(p + 4, 2, month) || !digitsValue(p + 6, 2, day) ||
        !digitsValue(p + 8, 2, hour) || !digitsValue(p + 10, 2, minute) || !digitsValue(p + 12, 2, second) ||
        !digitsValue(p + 14, 2, hundredths) || year == 0)
        return unset;
    RockRidgeTime t = makeTime(year, month, day, hour, minute, second, p[16]);
    t.nanoseconds = t.present ? uint32_t(hundredths) * 10000000u : 0;
    return t;
}

// The state of one record's decoding: which entries are complete, and where
// a name or link that continues stands.
class Decoder {
public:
    Decoder(ContinuationSource& source, RockRidge& rr) : _source(source), _rr(rr) {}

    void decode(const uint8_t* area, size_t length);

private:
    void area(const uint8_t* p, size_t n);
    void entry(const uint8_t* e, size_t length);
    void continuation(const uint8_t* e, size_t length);
    void nm(const uint8_t* e, size_t length);
    void sl(const uint8_t* e, size_t length);
    bool component(uint8_t flags, const uint8_t* content, size_t length);
    void px(const uint8_t* e, size_t length);
    void pn(const uint8_t* e, size_t length);
    void tf(const uint8_t* e, size_t length);
    void dataMark(const uint8_t* e, size_t length);
    void followContinuations();
    void problem(RockRidgeProblem p);

    ContinuationSource& _source;
    RockRidge& _rr;

    bool _continuationNamed = false;
    bool _continuationTaken = false;  // of the area being decoded
    uint32_t _ceBlock = 0, _ceOffset = 0, _ceLength = 0;

    bool _nameDone = false;
    bool _linkDone = false;
    bool _separatorDue = false;   // a component ended, so the next one starts with '/'
    bool _attributesDone = false;
    bool _deviceDone = false;
    bool _timesDone = false;
};

void Decoder::problem(RockRidgeProblem p) {
    if (_rr.problem == RockRidgeProblem::NONE)
        _rr.problem = p;
}

void Decoder::decode(const uint8_t* p, size_t n) {
    area(p, n);
    followContinuations();
    if (_rr.isSymlink && !_linkDone && _rr.problem != RockRidgeProblem::NONE)
        _rr.targetBroken = true;
}

// Each entry moves on by at least its 4-byte head, so an area of n bytes
// holds at most n / 4 entries. Zero bytes where an entry would start are
// padding, not a broken entry.
void Decoder::area(const uint8_t* p, size_t n) {
    _continuationTaken = false;
    size_t pos = 0;
    while (pos < n) {
        const uint8_t* e = p + pos;
        size_t rest = n - pos;
        if (rest < ENTRY_HEAD || e[2] < ENTRY_HEAD || e[2] > rest) {
            if (!allZero(e, rest))
                problem(RockRidgeProblem::BROKEN_ENTRY);
            return;
        }
        if (isSignature(e, 'S', 'T'))
            return;
        entry(e, e[2]);
        pos += e[2];
    }
}

void Decoder::entry(const uint8_t* e, size_t length) {
    if (isSignature(e, 'C', 'E')) {
        continuation(e, length);
        return;
    }
    static const char* const rockRidge[] = {"PX", "PN", "SL", "NM", "CL", "PL", "RE", "TF", "RR", "ZF", "Z2", "SF"};
    for (const char* sig : rockRidge)
        if (isSignature(e, sig[0], sig[1]))
            _rr.present = true;
    if (isSignature(e, 'N', 'M'))
        nm(e, length);
    else if (isSignature(e, 'S', 'L'))
        sl(e, length);
    else if (isSignature(e, 'P', 'X'))
        px(e, length);
    else if (isSignature(e, 'P', 'N'))
        pn(e, length);
    else if (isSignature(e, 'T', 'F'))
        tf(e, length);
    else if (isSignature(e, 'C', 'L') || isSignature(e, 'P', 'L')) {
        if (length < LOCATION_LENGTH) {
            problem(RockRidgeProblem::SHORT_ENTRY);
        } else if (e[0] == 'C' && !_rr.hasChild) {
            _rr.hasChild = true;
            _rr.childBlock = le32(e + 4);
        } else if (e[0] == 'P' && !_rr.hasParent) {
            _rr.hasParent = true;
            _rr.parentBlock = le32(e + 4);
        }
    } else if (isSignature(e, 'R', 'E'))
        _rr.relocated = true;
    else if (isSignature(e, 'Z', 'F') || isSignature(e, 'Z', '2') || isSignature(e, 'S', 'F'))
        dataMark(e, length);
}

// A sparse file's SF entry changes what the extent holds as much as a
// compressed one's, so it is kept as a mark of an encoding not decoded.
void Decoder::dataMark(const uint8_t* e, size_t length) {
    if (_rr.hasDataMark)
        return;
    if (isSignature(e, 'S', 'F')) {
        _rr.hasDataMark = true;
        _rr.dataMark.encoding = DataEncoding::UNKNOWN;
        _rr.dataMark.entry[0] = 'S';
        _rr.dataMark.entry[1] = 'F';
        return;
    }
    if (!readDataMark(e, length, _rr.dataMark)) {
        // A mark too short to read still says the data is not plain.
        problem(RockRidgeProblem::SHORT_ENTRY);
        _rr.dataMark.encoding = DataEncoding::UNKNOWN;
        _rr.dataMark.entry[0] = char(e[0]);
        _rr.dataMark.entry[1] = char(e[1]);
    }
    _rr.hasDataMark = true;
}

// Block, offset and length of the next area, each in both byte orders.
void Decoder::continuation(const uint8_t* e, size_t length) {
    if (length < CE_LENGTH) {
        problem(RockRidgeProblem::SHORT_ENTRY);
        return;
    }
    if (_continuationTaken)
        return;
    _continuationTaken = true;
    _continuationNamed = true;
    _ceBlock = le32(e + 4);
    _ceOffset = le32(e + 12);
    _ceLength = le32(e + 20);
}

// An area is known by where it starts; one asked for twice is a loop. The
// bounds end a chain of distinct areas as well.
void Decoder::followContinuations() {
    struct Start {
        uint32_t block, offset;
    } seen[MOST_CONTINUATIONS];
    uint32_t hops = 0;
    uint32_t bytes = 0;
    uint8_t buffer[BLOCK_SIZE];
    while (_continuationNamed) {
        _continuationNamed = false;
        if (_ceOffset > BLOCK_SIZE || _ceLength > BLOCK_SIZE - _ceOffset) {
            problem(RockRidgeProblem::CONTINUATION_OUTSIDE_BLOCK);
            return;
        }
        for (uint32_t i = 0; i < hops; ++i)
            if (seen[i].block == _ceBlock && seen[i].offset == _ceOffset) {
                problem(RockRidgeProblem::CONTINUATION_LOOP);
                return;
            }
        if (hops == MOST_CONTINUATIONS || _ceLength > MOST_CONTINUATION_BYTES - bytes) {
            problem(RockRidgeProblem::TOO_MANY_CONTINUATIONS);
            return;
        }
        seen[hops].block = _ceBlock;
        seen[hops].offset = _ceOffset;
        ++hops;
        bytes += _ceLength;
        if (!_source.read(_ceBlock, _ceOffset, _ceLength, buffer)) {
            problem(RockRidgeProblem::CONTINUATION_UNREADABLE);
            return;
        }
        area(buffer, _ceLength);
    }
}

// Flags, then a piece of the name; a piece flagged to continue is followed
// by the next NM's piece.
void Decoder::nm(const uint8_t* e, size_t length) {
    if (length < FLAGGED_LENGTH) {
        problem(RockRidgeProblem::SHORT_ENTRY);
        return;
    }
    if (_nameDone)
        return;
    uint8_t flags = e[4];
    _rr.hasName = true;
    if (flags & (NM_CURRENT | NM_PARENT)) {
        _rr.nameIsCurrent = (flags & NM_CURRENT) != 0;
        _rr.nameIsParent = (flags & NM_PARENT) != 0;
        _rr.name.length = 0;
        _nameDone = true;
        return;
    }
    if (!_rr.name.append(e + FLAGGED_LENGTH, length - FLAGGED_LENGTH)) {
        problem(RockRidgeProblem::NAME_TOO_LONG);
        _rr.hasName = false;
        _rr.name.length = 0;
        _nameDone = true;
        return;
    }
    if (!(flags & NM_CONTINUE))
        _nameDone = true;
}

// Flags, then component records: flags (1), length (1), content. Each record
// advances by at least 2 bytes within the entry.
void Decoder::sl(const uint8_t* e, size_t length) {
    if (length < FLAGGED_LENGTH) {
        problem(RockRidgeProblem::SHORT_ENTRY);
        return;
    }
    if (_linkDone)
        return;
    _rr.isSymlink = true;
    _linkDone = !(e[4] & SL_CONTINUE);
    size_t pos = FLAGGED_LENGTH;
    while (pos < length) {
        if (length - pos < 2 || e[pos + 1] > length - pos - 2) {
            problem(RockRidgeProblem::BROKEN_LINK);
            _rr.targetBroken = true;
            _linkDone = true;
            return;
        }
        if (!component(e[pos], e + pos + 2, e[pos + 1])) {
            problem(RockRidgeProblem::TARGET_TOO_LONG);
            _rr.targetBroken = true;
            _rr.target.length = 0;
            _linkDone = true;
            return;
        }
        pos += 2 + size_t(e[pos + 1]);
    }
}

// The root of the volume stands for the root, as the volume's mount point is
// not known here; a host name component has no meaning on this host and adds
// nothing.
bool Decoder::component(uint8_t flags, const uint8_t* content, size_t length) {
    static const uint8_t slash[] = {'/'};
    static const uint8_t dots[] = {'.', '.'};
    if (flags & COMPONENT_HOST)
        return true;
    if (_separatorDue && !_rr.target.append(slash, 1))
        return false;
    bool fits;
    if (flags & (COMPONENT_ROOT | COMPONENT_VOLUME_ROOT))
        fits = _rr.target.append(slash, 1);
    else if (flags & COMPONENT_PARENT)
        fits = _rr.target.append(dots, 2);
    else if (flags & COMPONENT_CURRENT)
        fits = _rr.target.append(dots, 1);
    else
        fits = _rr.target.append(content, length);
    _separatorDue = !(flags & (COMPONENT_CONTINUE | COMPONENT_ROOT | COMPONENT_VOLUME_ROOT));
    return fits;
}

// Mode, links, user, group, then in the 44-byte form the serial number;
// each in both byte orders.
void Decoder::px(const uint8_t* e, size_t length) {
    if (length < PX_LENGTH) {
        problem(RockRidgeProblem::SHORT_ENTRY);
        return;
    }
    if (_attributesDone)
        return;
    _attributesDone = true;
    _rr.hasAttributes = true;
    _rr.mode = le32(e + 4);
    _rr.links = le32(e + 12);
    _rr.uid = le32(e + 20);
    _rr.gid = le32(e + 28);
    if (length >= PX_SERIAL_LENGTH) {
        _rr.hasSerial = true;
        _rr.serial = le32(e + 36);
    }
}

// The device number's high and low words, each in both byte orders.
void Decoder::pn(const uint8_t* e, size_t length) {
    if (length < PN_LENGTH) {
        problem(RockRidgeProblem::SHORT_ENTRY);
        return;
    }
    if (_deviceDone)
        return;
    _deviceDone = true;
    _rr.hasDevice = true;
    _rr.deviceHigh = le32(e + 4);
    _rr.deviceLow = le32(e + 12);
}

// Flags say which times follow, in a fixed order, all in the one form the
// flags pick. Times after the attribute change (backup, expiration,
// effective) are not kept.
void Decoder::tf(const uint8_t* e, size_t length) {
    if (length < FLAGGED_LENGTH) {
        problem(RockRidgeProblem::SHORT_ENTRY);
        return;
    }
    if (_timesDone)
        return;
    _timesDone = true;
    uint8_t flags = e[4];
    size_t size = (flags & TF_LONG_FORM) ? LONG_TIME : SHORT_TIME;
    RockRidgeTime* kept[TF_KEPT_TIMES] = {&_rr.creation, &_rr.modification, &_rr.access, &_rr.attributeChange};
    size_t pos = FLAGGED_LENGTH;
    for (int i = 0; i < TF_TIMES; ++i) {
        if (!(flags & (1u << i)))
            continue;
        if (length - pos < size) {
            problem(RockRidgeProblem::SHORT_ENTRY);
            return;
        }
        if (i < TF_KEPT_TIMES)
            *kept[i] = size == LONG_TIME ? longTime(e + pos) : shortTime(e + pos);
        pos += size;
    }
}
}  // namespace

const char* describe(RockRidgeProblem problem) {
    switch (problem) {
    case RockRidgeProblem::NONE:
        return "no problem";
    case RockRidgeProblem::BROKEN_ENTRY:
        return "a system use entry's length is wrong";
    case RockRidgeProblem::SHORT_ENTRY:
        return "a system use entry is too short for its kind";
    case RockRidgeProblem::BROKEN_LINK:
        return "a symbolic link component runs past its entry";
    case RockRidgeProblem::NAME_TOO_LONG:
        return "the Rock Ridge name is too long";
    case RockRidgeProblem::TARGET_TOO_LONG:
        return "the symbolic link target is too long";
    case RockRidgeProblem::CONTINUATION_OUTSIDE_BLOCK:
        return "a continuation area does not lie within one block";
    case RockRidgeProblem::CONTINUATION_UNREADABLE:
        return "a continuation area lies outside the image";
    case RockRidgeProblem::CONTINUATION_LOOP:
        return "continuation areas form a loop";
    case RockRidgeProblem::TOO_MANY_CONTINUATIONS:
        return "a record has too many continuation areas";
    }
    return "unknown problem";
}

void systemUseArea(const uint8_t* record, size_t available, const uint8_t*& area, size_t& length) {
    area = record;
    length = 0;
    if (available <= IDENTIFIER_LENGTH_AT)
        return;
    size_t recordLength = record[0] < available ? record[0] : available;
    size_t identifierLength = record[IDENTIFIER_LENGTH_AT];
    size_t start = RECORD_HEAD + identifierLength + (identifierLength % 2 == 0 ? 1 : 0);
    if (start >= recordLength)
        return;
    area = record + start;
    length = recordLength - start;
}

// SP: "SP", length 7, version, the check bytes 0xBE 0xEF, then LEN_SKP.
SuspUse findSusp(const uint8_t* area, size_t length) {
    SuspUse use = {false, 0};
    if (length < SP_LENGTH || !isSignature(area, 'S', 'P') || area[2] < SP_LENGTH || area[4] != 0xBE ||
        area[5] != 0xEF)
        return use;
    use.present = true;
    use.skip = area[6];
    return use;
}

void decodeRockRidge(const uint8_t* area, size_t length, uint8_t skip, ContinuationSource& source,
                     RockRidge& rr) {
    mystl::memset(&rr, 0, sizeof(rr));
    rr.problem = RockRidgeProblem::NONE;
    Decoder decoder(source, rr);
    if (skip < length)
        decoder.decode(area + skip, length - skip);
}
