// The MD5 checksum tags that xorriso writes into an image made with
// `-md5 on`: a line of text at the start of a block, giving the MD5 of a
// range of blocks before it and of its own text, and where the next tag is.
// SessionChecksums follows them through the image's blocks in order, in one
// pass, and checks each against the MD5 of the blocks it covers.
#ifndef QUORVEL_MD5TAGS_H
#define QUORVEL_MD5TAGS_H

#include "support/common.h"
#include "support/digest.h"

// Which tag: of a relocated superblock (block 18 or so of an image made for
// a file, pointing at the session), of the superblock (after the volume
// descriptors), of the tree (after the directories) or of the session
// (after all the data).
enum class TagKind : uint8_t { RELOCATED_SUPERBLOCK, SUPERBLOCK, TREE, SESSION };

// The words that name the tag in messages ("superblock").
const char* tagKindName(TagKind kind);

struct ChecksumTag {
    TagKind kind;
    uint32_t pos;
    uint32_t rangeStart;
    uint32_t rangeSize;
    // The next tag's block (next=), or the session's first block
    // (session_start=, for a relocated superblock); none for a session tag.
    bool hasNext;
    uint32_t next;
    uint8_t md5[16];
};

enum class TagRead { NONE, TAG, BROKEN };

// Reads the tag at the start of `block`, the image's block `number`: NONE
// when the block starts with no tag's name, or is a tag that names another
// block (a copy held as data), BROKEN with `reason` when a field is missing,
// malformed, or its self= does not match its text.
TagRead readChecksumTag(const uint8_t* block, uint32_t number, ChecksumTag& tag, const char*& reason);

class SessionChecksums {
public:
    // What became of a tag: `ok`, or why not.
    struct Result {
        TagKind kind;
        uint32_t block;
        bool ok;
        const char* reason;
    };

    SessionChecksums();
    SessionChecksums(const SessionChecksums&) = delete;
    SessionChecksums& operator=(const SessionChecksums&) = delete;
    ~SessionChecksums();

    // The image's next `count` blocks, from block 0 on, in order.
    void feed(const uint8_t* blocks, size_t count);
    // Whether every tag the image announces has been met, or it has none:
    // the blocks that follow change nothing.
    bool complete() const { return _complete; }
    // The block that feed() wants next.
    uint64_t position() const { return _block; }
    // The image ends here: a tag still awaited is missing.
    void finish();
    const mystl::vector<Result>& results() const { return _results; }

private:
    enum class Await : uint8_t { NOTHING, FIRST_TAG, SUPERBLOCK, NEXT };
    struct Running {
        uint32_t start;
        Digest* md5;
    };

    void block(const uint8_t* data);
    uint64_t nextEvent() const;
    void update(const uint8_t* data, size_t count);
    void atAwaitedBlock(const uint8_t* data);
    void checkTag(const ChecksumTag& tag);
    void expectNext(const ChecksumTag& tag);
    void fail(TagKind kind, uint32_t at, const char* reason);

    uint64_t _block = 0;
    bool _complete = false;
    // The volume descriptors of the area that starts at _area are looked
    // through for their terminator, after which the first tag stands.
    uint32_t _area = 0;
    bool _scanning = true;
    Await _await = Await::NOTHING;
    TagKind _awaitedKind = TagKind::SUPERBLOCK;
    uint32_t _awaitedBlock = 0;
    // A session's first block, from which an MD5 is to be begun.
    bool _sessionPending = false;
    uint32_t _sessionStart = 0;
    mystl::vector<Running> _running;
    mystl::vector<Result> _results;
};

#endif
