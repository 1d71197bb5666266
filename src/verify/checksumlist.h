// The checksum lists that images carry for their files (md5sum.txt,
// SHA256SUMS and the like) in the format `md5sum -c` reads: one line per
// file, "HASH  PATH", "HASH *PATH" or "ALGO (PATH) = HASH", paths relative to
// the list's directory. Each line is taken apart into a digest and a clean
// relative path, or into a problem that names the line; no path that climbs
// out of the list's directory, starts at the root or holds a zero byte is
// ever given back.
#ifndef QUORVEL_CHECKSUMLIST_H
#define QUORVEL_CHECKSUMLIST_H

#include "support/common.h"
#include "support/digest.h"

class ChecksumList {
public:
    // A list longer than this is not read: lists are a line per file, and
    // one of the largest images' (a million files) stays below it.
    static const uint64_t MOST_BYTES = uint64_t(64) << 20;

    // Whether a file named `name` (`n` bytes) is a checksum list, and the
    // kind of digest its lines hold: MD5SUMS, md5sum.txt, SHA256SUMS,
    // sha256sum.txt, sha1sums.txt and so on, case ignored.
    static bool isListName(const char* name, size_t n, DigestKind& kind);

    // A list of the kind its name gives.
    explicit ChecksumList(DigestKind kind) : _kind(kind) {}
    ChecksumList(const ChecksumList&) = delete;
    ChecksumList& operator=(const ChecksumList&) = delete;

    // Takes apart the list's text, `n` bytes (REQUIRES: n <= MOST_BYTES).
    // Lines that are empty or start with '#' are passed over.
    void parse(const char* text, size_t n);

    struct Entry {
        uint32_t line;  // from 1
        DigestKind kind;
        uint32_t path;  // where its path starts in the paths' storage
        uint32_t pathLength;
        uint32_t digest;  // where its digest starts in the digests' storage
    };
    struct Problem {
        uint32_t line;
        const char* reason;
    };

    DigestKind kind() const { return _kind; }
    size_t size() const { return _entries.size(); }
    const Entry& operator[](size_t i) const { return _entries[i]; }
    // The entry's path: relative, its levels joined by '/', no level empty,
    // "." or "..", no zero byte.
    const char* pathOf(const Entry& e) const { return &_paths[e.path]; }
    const uint8_t* digestOf(const Entry& e) const { return &_digests[e.digest]; }
    const mystl::vector<Problem>& problems() const { return _problems; }

private:
    void parseLine(const char* line, size_t n, uint32_t number);
    bool splitLine(const char* line, size_t n, const char*& hex, size_t& hexLength, const char*& path,
                   size_t& pathLength, DigestKind& kind, bool& named, const char*& reason) const;
    const char* addPath(const char* path, size_t n, bool escaped);
    void problem(uint32_t line, const char* reason) { _problems.push_back(Problem{line, reason}); }

    DigestKind _kind;
    mystl::vector<Entry> _entries;
    mystl::vector<char> _paths;
    mystl::vector<uint8_t> _digests;
    mystl::vector<Problem> _problems;
};

#endif
