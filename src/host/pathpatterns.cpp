// The --include and --exclude patterns.
#include "host/pathpatterns.h"

#include "support/escape.h"
#include "host/filesys.h"

#include <fnmatch.h>

namespace {
const size_t LONGEST_PATH = LONGEST_HOST_PATH;

const char* withoutLeadingSlash(const char* pattern) { return pattern[0] == '/' ? pattern + 1 : pattern; }
}  // namespace

// A pattern's trailing slashes stand for "a directory": they are left out
// of the match, and the pattern then matches directories only.
bool PathPatterns::matches(const char* pattern, const char* prefix, bool directory) {
    // For "/boot//", p is "boot//" and n drops from 6 to 4, so "boot" is matched.
    const char* p = withoutLeadingSlash(pattern);
    size_t n = mystl::strlen(p);
    // With flags 0, fnmatch lets "*" match "/" too, so "*.txt" matches "A/B.txt".
    if (n == 0 || p[n - 1] != '/')
        return fnmatch(p, prefix, 0) == 0;
    while (n > 0 && p[n - 1] == '/')
        --n;
    // The length check keeps the copy and its terminating zero within `trimmed`.
    if (!directory || n > LONGEST_PATH)
        return false;
    char trimmed[LONGEST_PATH + 1];
    mystl::memcpy(trimmed, p, n);
    trimmed[n] = 0;
    return fnmatch(trimmed, prefix, 0) == 0;
}

PathPatterns::PathPatterns(const mystl::vector<const char*>& includes, const mystl::vector<const char*>& excludes)
    : _includes(includes), _excludes(excludes) {
    // One mark for each include, at the same index, so the caller's list must not grow afterwards.
    for (size_t k = 0; k < includes.size(); ++k)
        _matched.push_back(false);
}

bool PathPatterns::selects(const char* path, size_t length, bool directory) {
    if (_includes.empty() && _excludes.empty())
        return true;
    bool included = _includes.empty();
    char prefix[LONGEST_PATH + 1];
    // For "A/B/NAME", `end` stops at 1, 3 and 8, giving "A", "A/B" and the whole path.
    for (size_t end = 1; end <= length && end <= LONGEST_PATH; ++end) {
        if (end < length && path[end] != '/')
            continue;
        mystl::memcpy(prefix, path, end);
        prefix[end] = 0;
        // Every prefix but the path itself is a directory above it.
        bool isDirectory = end < length || directory;
        // Excludes go first at each level and end the walk, so an include matching only at or
        // below an excluded directory stays unmarked.
        for (const char* pattern : _excludes)
            if (matches(pattern, prefix, isDirectory))
                return false;
        // No early exit after a match: every include matching this prefix must be marked, or
        // reportUnmatched would name it wrongly.
        for (size_t k = 0; k < _includes.size(); ++k)
            if (matches(_includes[k], prefix, isDirectory)) {
                included = true;
                _matched[k] = true;
            }
    }
    return included;
}

int PathPatterns::reportUnmatched(ostream2& err) const {
    int unmatched = 0;
    for (size_t k = 0; k < _includes.size(); ++k)
        if (!_matched[k]) {
            err << "Nothing in the image matches --include=";
            writeEscaped(err, _includes[k]);
            err << "\n";
            ++unmatched;
        }
    return unmatched;
}
