// Checksum tags, read and followed.
#include "verify/md5tags.h"

namespace {
// Each tag's name, in the order of TagKind.
const char* const TAG_NAMES[] = {"libisofs_rlsb32_checksum_tag_v1", "libisofs_sb_checksum_tag_v1",
                                 "libisofs_tree_checksum_tag_v1", "libisofs_checksum_tag_v1"};
// TAG_NAMES and TagKind must keep this count and the same order, since an index into the names is
// cast to the kind.
const size_t TAG_KINDS = 4;
// How many volume descriptors are looked through for their terminator.
const uint32_t MOST_DESCRIPTORS = 64;
// Counted from the start of an area: a session at block 1000 is searched from block 1016.
const uint32_t DESCRIPTORS_START = 16;

bool startsWith(const char* p, const char* end, const char* word) {
    size_t n = mystl::strlen(word);
    return size_t(end - p) >= n && mystl::strncmp(p, word, n) == 0;
}

// " name=N": a decimal number that fits in 32 bits.
bool readNumber(const char*& p, const char* end, const char* name, uint32_t& value) {
    if (p == end || *p != ' ')
        return false;
    ++p;
    if (!startsWith(p, end, name))
        return false;
    p += mystl::strlen(name);
    if (p == end || *p != '=')
        return false;
    ++p;
    uint64_t n = 0;
    const char* digits = p;
    // Eleven digits at most are taken, so n cannot overflow 64 bits; a twelfth digit, or a value
    // such as 4294967296, is refused below.
    while (p < end && *p >= '0' && *p <= '9' && p - digits < 11)
        n = n * 10 + uint64_t(*p++ - '0');
    if (p == digits || n > UINT32_MAX || (p < end && *p >= '0' && *p <= '9'))
        return false;
    value = uint32_t(n);
    return true;
}

// " name=" and 32 hexadecimal digits.
bool readMd5(const char*& p, const char* end, const char* name, uint8_t* md5) {
    size_t n = mystl::strlen(name);
    if (size_t(end - p) < 2 + n + 32 || p[0] != ' ' || mystl::strncmp(p + 1, name, n) != 0 || p[1 + n] != '=')
        return false;
    if (!parseHex(p + 2 + n, 16, md5))
        return false;
    p += 2 + n + 32;
    return true;
}

bool isTerminator(const uint8_t* block) {
    return block[0] == 255 && mystl::strncmp(reinterpret_cast<const char*>(block + 1), "CD001", 5) == 0;
}

bool isDescriptor(const uint8_t* block) {
    return mystl::strncmp(reinterpret_cast<const char*>(block + 1), "CD001", 5) == 0;
}
}  // namespace

const char* tagKindName(TagKind kind) {
    static const char* const names[TAG_KINDS] = {"relocated superblock", "superblock", "tree", "session"};
    return names[size_t(kind)];
}

// The fields are taken in one fixed order, each reader moving `p` past what it read, so a missing
// or swapped field makes the tag BROKEN.
TagRead readChecksumTag(const uint8_t* block, uint32_t number, ChecksumTag& tag, const char*& reason) {
    const char* text = reinterpret_cast<const char*>(block);
    const char* end = text + BLOCK_SIZE;
    size_t kind = 0;
    while (kind < TAG_KINDS && !(startsWith(text, end, TAG_NAMES[kind]) &&
                                 text[mystl::strlen(TAG_NAMES[kind])] == ' '))
        ++kind;
    if (kind == TAG_KINDS)
        return TagRead::NONE;
    // Filled in before any field is read, because atAwaitedBlock uses the kind of a tag that turns
    // out BROKEN.
    tag = ChecksumTag{TagKind(kind), 0, 0, 0, false, 0, {}};
    const char* lineEnd = text;
    while (lineEnd < end && *lineEnd != '\n')
        ++lineEnd;
    const char* p = text + mystl::strlen(TAG_NAMES[kind]);
    if (!readNumber(p, lineEnd, "pos", tag.pos)) {
        reason = "its pos= field is missing or not a number";
        return TagRead::BROKEN;
    }
    // Tested before the remaining fields, so a copy of a tag elsewhere in the image is NONE even
    // where the rest of it is malformed.
    if (tag.pos != number)
        return TagRead::NONE;
    if (lineEnd == end) {
        reason = "its text does not end in a line end within its block";
        return TagRead::BROKEN;
    }
    if (!readNumber(p, lineEnd, "range_start", tag.rangeStart) ||
        !readNumber(p, lineEnd, "range_size", tag.rangeSize)) {
        reason = "its range_start= or range_size= field is missing or not a number";
        return TagRead::BROKEN;
    }
    if (tag.kind == TagKind::RELOCATED_SUPERBLOCK)
        tag.hasNext = readNumber(p, lineEnd, "session_start", tag.next);
    else if (tag.kind != TagKind::SESSION)
        tag.hasNext = readNumber(p, lineEnd, "next", tag.next);
    if (tag.kind != TagKind::SESSION && !tag.hasNext) {
        reason = tag.kind == TagKind::RELOCATED_SUPERBLOCK ? "its session_start= field is missing or not a number"
                                                            : "its next= field is missing or not a number";
        return TagRead::BROKEN;
    }
    if (!readMd5(p, lineEnd, "md5", tag.md5)) {
        reason = "its md5= field is missing or not 32 hexadecimal digits";
        return TagRead::BROKEN;
    }
    // Kept before readMd5 moves `p`: the tag's own MD5 covers the text from the block's start
    // through the last digit of md5=, without the blank before "self".
    const char* selfStart = p;
    uint8_t self[16];
    if (!readMd5(p, lineEnd, "self", self) || p != lineEnd) {
        reason = "its self= field is missing, not 32 hexadecimal digits, or not the last";
        return TagRead::BROKEN;
    }
    Digest md5(DigestKind::MD5);
    md5.update(text, size_t(selfStart - text));
    uint8_t actual[16];
    md5.result(actual);
    for (size_t i = 0; i < 16; ++i)
        if (actual[i] != self[i]) {
            reason = "its self= checksum does not match its text";
            return TagRead::BROKEN;
        }
    return TagRead::TAG;
}

// ---------------------------------------------------------------- SessionChecksums

SessionChecksums::SessionChecksums() { _running.push_back(Running{0, new Digest(DigestKind::MD5)}); }

SessionChecksums::~SessionChecksums() {
    for (Running& r : _running)
        delete r.md5;
}

// Blocks up to the next event are hashed in one go; an event block goes alone through block(). At
// the start the first event is block 16, so a feed of 256 blocks hashes 0 to 15 together and then
// looks at 16 by itself. Once complete, the rest is neither hashed nor counted in position().
void SessionChecksums::feed(const uint8_t* blocks, size_t count) {
    while (count > 0 && !_complete) {
        uint64_t event = nextEvent();
        if (event == _block) {
            block(blocks);
            blocks += BLOCK_SIZE;
            --count;
            continue;
        }
        // The event must not lie behind _block, or the subtraction would wrap; atAwaitedBlock and
        // expectNext therefore have to refuse a next block that is not later than the tag.
        uint64_t run = event - _block < count ? event - _block : count;
        update(blocks, size_t(run));
        _block += run;
        blocks += run * BLOCK_SIZE;
        count -= size_t(run);
    }
}

// The next block that needs a look of its own.
uint64_t SessionChecksums::nextEvent() const {
    uint64_t event = UINT64_MAX;
    if (_scanning)
        event = _block > _area + DESCRIPTORS_START ? _block : _area + DESCRIPTORS_START;
    if (_await != Await::NOTHING && _awaitedBlock < event)
        event = _awaitedBlock;
    if (_sessionPending && _sessionStart < event)
        event = _sessionStart;
    return event;
}

void SessionChecksums::update(const uint8_t* data, size_t count) {
    for (Running& r : _running)
        r.md5->update(data, count * BLOCK_SIZE);
}

// The order of the steps matters: a session's MD5 is begun before its first block is hashed, so it
// covers that block, and a tag is looked at before update, so the MD5 it is compared with ends at
// the block before it.
void SessionChecksums::block(const uint8_t* data) {
    if (_sessionPending && _block == _sessionStart) {
        _running.push_back(Running{_sessionStart, new Digest(DigestKind::MD5)});
        _sessionPending = false;
    }
    if (_await != Await::NOTHING && _block == _awaitedBlock) {
        atAwaitedBlock(data);
    } else if (_scanning && _block >= _area + DESCRIPTORS_START) {
        if (isTerminator(data)) {
            _scanning = false;
            // The first area may lack a tag without that being a failure; a session that a
            // relocated superblock named must have one.
            _await = _area == 0 ? Await::FIRST_TAG : Await::SUPERBLOCK;
            _awaitedKind = TagKind::SUPERBLOCK;
            _awaitedBlock = uint32_t(_block + 1);
        } else if (!isDescriptor(data) || _block >= _area + DESCRIPTORS_START + MOST_DESCRIPTORS) {
            // A block that is no descriptor ends the search, as does, in the first area, block 16
            // + 64 = 80 unless it is the terminator. There the end gives no result, and the image
            // counts as one without tags.
            _scanning = false;
            if (_area != 0)
                fail(TagKind::SUPERBLOCK, _area, "the session that the relocated superblock names has no volume descriptors");
        }
    }
    update(data, 1);
    ++_block;
    if (!_scanning && _await == Await::NOTHING && !_sessionPending)
        _complete = true;
}

void SessionChecksums::atAwaitedBlock(const uint8_t* data) {
    Await awaited = _await;
    _await = Await::NOTHING;
    ChecksumTag tag;
    const char* reason = nullptr;
    TagRead read = readChecksumTag(data, uint32_t(_block), tag, reason);
    if (read == TagRead::NONE) {
        // An image made without -md5 has no tag after its descriptors.
        if (awaited == Await::SUPERBLOCK)
            fail(TagKind::SUPERBLOCK, uint32_t(_block), "there is no checksum tag after the session's volume descriptors");
        else if (awaited == Await::NEXT)
            fail(_awaitedKind, uint32_t(_block), "there is no checksum tag at the block the tag before it names");
        return;
    }
    if (read == TagRead::BROKEN) {
        fail(tag.kind, uint32_t(_block), reason);
        return;
    }
    // A later kind than the awaited one is accepted, an earlier one is not. As expectNext awaits
    // the kind after the tag's own, the chain cannot go round in circles. A first tag may be of
    // any kind.
    if (awaited != Await::FIRST_TAG && tag.kind < _awaitedKind) {
        fail(_awaitedKind, uint32_t(_block), "the tag at the block the tag before it names is of an earlier kind");
        return;
    }
    // The chain goes on even when this check fails, so one bad range does not hide the tags after
    // it.
    checkTag(tag);
    if (tag.kind == TagKind::RELOCATED_SUPERBLOCK) {
        // The relocated superblock's copy names the session it stands for,
        // whose own descriptors are followed by the superblock's tag.
        if (tag.next > _block) {
            // The session's tags cover the blocks from its start: the MD5
            // from the image's start has served its one tag.
            for (size_t i = 0; i < _running.size(); ++i)
                if (_running[i].start == 0) {
                    // The last element takes the freed place, as the order of _running has no
                    // meaning. It may be left empty until the session starts; update then hashes
                    // nothing.
                    delete _running[i].md5;
                    _running[i] = _running[_running.size() - 1];
                    _running.pop_back();
                    break;
                }
            // With tag.next at 32, the session's MD5 starts at block 32 and its descriptors are
            // looked for from block 48.
            _sessionPending = true;
            _sessionStart = tag.next;
            _area = tag.next;
            _scanning = true;
        } else if (tag.next != 0) {
            // The blocks come only once, so an earlier session could not be read any more. A
            // session start of 0 is passed over without a result.
            fail(TagKind::SUPERBLOCK, tag.next, "the relocated superblock names a session that does not follow it");
        }
        return;
    }
    expectNext(tag);
}

void SessionChecksums::checkTag(const ChecksumTag& tag) {
    // Added in 64 bits, so that large fields cannot wrap to a match. A running MD5 holds every
    // block from its start up to the tag, so only a range that ends there can be compared: start 0
    // and size 18 for a tag at 18.
    if (uint64_t(tag.rangeStart) + tag.rangeSize != tag.pos) {
        fail(tag.kind, tag.pos, "its range (range_start= and range_size=) does not end where the tag stands");
        return;
    }
    const Running* running = nullptr;
    for (const Running& r : _running)
        if (r.start == tag.rangeStart)
            running = &r;
    if (running == nullptr) {
        fail(tag.kind, tag.pos, "its range does not start at the image's first block or at its session's");
        return;
    }
    uint8_t md5[16];
    // Later tags with the same start ask this MD5 again, so result() must leave it able to take
    // more blocks.
    running->md5->result(md5);
    for (size_t i = 0; i < 16; ++i)
        if (md5[i] != tag.md5[i]) {
            fail(tag.kind, tag.pos, "the MD5 of the blocks it covers does not match its md5=");
            return;
        }
    _results.push_back(Result{tag.kind, tag.pos, true, nullptr});
}

void SessionChecksums::expectNext(const ChecksumTag& tag) {
    if (tag.kind == TagKind::SESSION)
        return;
    TagKind following = TagKind(uint8_t(tag.kind) + 1);
    if (tag.next <= tag.pos) {
        fail(following, tag.next, "the tag before it names a block that is not after its own");
        return;
    }
    _await = Await::NEXT;
    _awaitedKind = following;
    _awaitedBlock = tag.next;
}

void SessionChecksums::fail(TagKind kind, uint32_t at, const char* reason) {
    _results.push_back(Result{kind, at, false, reason});
}

// A first tag that never came is no failure. The marks are cleared, so a second call adds no
// result, and feed takes nothing more.
void SessionChecksums::finish() {
    if (_await != Await::NOTHING && _await != Await::FIRST_TAG)
        fail(_awaitedKind, _awaitedBlock, "the image ends before it");
    else if (_sessionPending)
        fail(TagKind::SUPERBLOCK, _sessionStart, "the image ends before the session the relocated superblock names");
    _await = Await::NOTHING;
    _sessionPending = false;
    _complete = true;
}
