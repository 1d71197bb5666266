// Checksum lists, line by line.
#include "verify/checksumlist.h"

#include "host/filesys.h"

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Only `a` is folded, so `b` must come in lower case, as KIND_WORDS and the endings do. To test a
// prefix, callers pass its length as `n`.
bool sameIgnoringCase(const char* a, size_t n, const char* b) {
    size_t m = mystl::strlen(b);
    if (n != m)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != b[i])
            return false;
    return true;
}

// The names digests go by in file names and in "ALGO (PATH) = HASH" lines.
const char* const KIND_WORDS[DIGEST_KINDS] = {"md5", "sha1", "sha224", "sha256", "sha384", "sha512"};

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

// The name must be a digest's word and then one whole ending: "SHA256SUMS" splits into "sha256"
// and "sums", while "sha256sums.bak" matches no ending. `kind` is written only when the answer is
// true.
bool ChecksumList::isListName(const char* name, size_t n, DigestKind& kind) {
    static const char* const endings[] = {"sums", "sum", "sum.txt", "sums.txt"};
    for (size_t k = 0; k < DIGEST_KINDS; ++k) {
        size_t w = mystl::strlen(KIND_WORDS[k]);
        if (n <= w || !sameIgnoringCase(name, w, KIND_WORDS[k]))
            continue;
        for (const char* ending : endings)
            if (sameIgnoringCase(name + w, n - w, ending)) {
                kind = DigestKind(k);
                return true;
            }
    }
    return false;
}

void ChecksumList::parse(const char* text, size_t n) {
    uint32_t number = 0;
    for (size_t start = 0; start < n;) {
        size_t end = start;
        while (end < n && text[end] != '\n')
            ++end;
        // Skipped lines are counted too, so the numbers in entries and problems are those of the
        // list's own text.
        ++number;
        size_t length = end - start;
        // A list with "\r\n" line ends would otherwise give paths that end in "\r"; a line of "\r"
        // alone becomes empty and is passed over.
        if (length > 0 && text[start + length - 1] == '\r')
            --length;
        if (length > 0 && text[start] != '#')
            parseLine(text + start, length, number);
        start = end + 1;
    }
}

// "HASH  PATH" and "HASH *PATH" (one blank before the mark, as md5sum
// writes), "HASH PATH", or "ALGO (PATH) = HASH"; a line that starts with a
// backslash has its path escaped ("\\" and "\n").
bool ChecksumList::splitLine(const char* line, size_t n, const char*& hex, size_t& hexLength, const char*& path,
                             size_t& pathLength, DigestKind& kind, bool& named, const char*& reason) const {
    named = false;
    kind = _kind;
    for (size_t k = 0; k < DIGEST_KINDS; ++k) {
        size_t w = mystl::strlen(KIND_WORDS[k]);
        if (n < w + 2 || !sameIgnoringCase(line, w, KIND_WORDS[k]) || line[w] != ' ' || line[w + 1] != '(')
            continue;
        // The path runs to the last ") = ", since a path may hold one.
        size_t close = n;
        // Searched from the end: in "MD5 (a) = b) = HASH" the scan meets the ")" at 11 before the
        // one at 6, so the path is the 6 bytes from 5, "a) = b", and the digits start at 15.
        for (size_t i = n; i-- > w + 2;)
            if (i + 4 <= n && line[i] == ')' && line[i + 1] == ' ' && line[i + 2] == '=' && line[i + 3] == ' ') {
                close = i;
                break;
            }
        if (close == n) {
            reason = "it is not a checksum line (no \") = \" after the path)";
            return false;
        }
        named = true;
        kind = DigestKind(k);
        path = line + w + 2;
        pathLength = close - (w + 2);
        hex = line + close + 4;
        hexLength = n - (close + 4);
        return true;
    }
    size_t h = 0;
    while (h < n && isHexDigit(line[h]))
        ++h;
    // At least one byte must follow the blank, since line[h + 1] is read next. A hash with two
    // blanks and nothing else passes here with an empty path, which addPath refuses.
    if (h == 0 || h + 1 >= n || line[h] != ' ') {
        reason = "it is not a checksum line (HASH  PATH)";
        return false;
    }
    hex = line;
    hexLength = h;
    size_t p = h + 1;
    if (line[p] == ' ' || line[p] == '*')
        ++p;
    path = line + p;
    pathLength = n - p;
    return true;
}

void ChecksumList::parseLine(const char* line, size_t n, uint32_t number) {
    // parse hands on no empty line, so line[0] is there. A lone backslash leaves n at 0, which
    // splitLine turns down.
    bool escaped = line[0] == '\\';
    if (escaped) {
        ++line;
        --n;
    }
    const char* hex = nullptr;
    const char* path = nullptr;
    size_t hexLength = 0, pathLength = 0;
    DigestKind kind;
    bool named;
    const char* reason = nullptr;
    if (!splitLine(line, n, hex, hexLength, path, pathLength, kind, named, reason)) {
        problem(number, reason);
        return;
    }
    // parseHex is told only the digest's length, so this test keeps it within the digits: an MD5
    // of 16 bytes needs 32 of them. The kind may come from the line itself instead of the list's
    // name.
    if (hexLength != 2 * digestLength(kind)) {
        problem(number, "its checksum is not as long as the list's kind of checksum");
        return;
    }
    // The entry keeps offsets, not pointers, as the storage may move when it grows. A line refused
    // further on takes back what it appended, so both storages hold the bytes of accepted entries
    // alone.
    uint32_t digest = uint32_t(_digests.size());
    for (size_t i = 0; i < digestLength(kind); ++i)
        _digests.push_back(0);
    if (!parseHex(hex, digestLength(kind), &_digests[digest])) {
        for (size_t i = 0; i < digestLength(kind); ++i)
            _digests.pop_back();
        problem(number, "its checksum is not hexadecimal");
        return;
    }
    uint32_t start = uint32_t(_paths.size());
    reason = addPath(path, pathLength, escaped);
    if (reason != nullptr) {
        while (_paths.size() > start)
            _paths.pop_back();
        for (size_t i = 0; i < digestLength(kind); ++i)
            _digests.pop_back();
        problem(number, reason);
        return;
    }
    _entries.push_back(Entry{number, kind, start, uint32_t(_paths.size() - 1 - start), digest});
}

// Appends the path's levels joined by '/' and a zero byte, with "." and
// empty levels left out; returns why the path cannot be used, or nullptr.
const char* ChecksumList::addPath(const char* path, size_t n, bool escaped) {
    if (n == 0)
        return "it names no file";
    if (path[0] == '/')
        return "its path starts at the root (/), outside the list's directory";
    uint32_t start = uint32_t(_paths.size());
    size_t levelStart = _paths.size();
    // The step at i == n acts as a closing '/', so the last level is ended like those before it.
    // "./a//b" drops "." and the empty level, stores "a/" and "b/", and ends as "a/b".
    for (size_t i = 0; i <= n; ++i) {
        char c = i < n ? path[i] : '/';
        if (escaped && c == '\\' && i + 1 < n) {
            ++i;
            c = path[i] == 'n' ? '\n' : path[i];
        } else if (c == '/') {
            size_t length = _paths.size() - levelStart;
            const char* level = _paths.empty() ? nullptr : &_paths[levelStart];
            // Refused even where the path would come back inside, as in "a/../b".
            if (length == 2 && level[0] == '.' && level[1] == '.')
                return "its path climbs out of the list's directory (..)";
            if (length == 0 || (length == 1 && level[0] == '.')) {
                while (_paths.size() > levelStart)
                    _paths.pop_back();
            } else {
                _paths.push_back('/');
            }
            levelStart = _paths.size();
            continue;
        }
        if (c == 0)
            return "its path holds a zero byte";
        _paths.push_back(c);
    }
    if (_paths.size() == start)
        return "it names no file";
    // The last byte stored is the '/' that closed the last level; it becomes the terminator.
    _paths[_paths.size() - 1] = 0;
    if (_paths.size() - 1 - start > LONGEST_HOST_PATH)
        return "its path is longer than a host path can be";
    return nullptr;
}
