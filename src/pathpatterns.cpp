// The --include and --exclude patterns.
#include "pathpatterns.h"

#include "escape.h"
#include "filesys.h"

#include <fnmatch.h>

namespace {
const size_t LONGEST_PATH = LONGEST_HOST_PATH;

// Removes one slash only: the tested prefixes start without one, so "/boot" has to become "boot"
// to match.
const char* withoutLeadingSlash(const char* pattern) { return pattern[0] == '/' ? pattern + 1 : pattern; }
}  // namespace

PathPatterns::PathPatterns(const mystl::vector<const char*>& includes, const mystl::vector<const char*>& excludes)
    : _includes(includes), _excludes(excludes) {
    // One mark per include, under the same index. The list is held by reference, so it must
    // outlive this object and not grow.
    for (size_t k = 0; k < includes.size(); ++k)
        _matched.push_back(false);
}

bool PathPatterns::selects(const char* path, size_t length) {
    if (_includes.empty() && _excludes.empty())
        return true;
    bool included = _includes.empty();
    char prefix[LONGEST_PATH + 1];
    for (size_t end = 1; end <= length && end <= LONGEST_PATH; ++end) {
        // "a/b/c" is tested as "a", "a/b" and "a/b/c".
        if (end < length && path[end] != '/')
            continue;
        mystl::memcpy(prefix, path, end);
        prefix[end] = 0;
        // An exclude ends the search at once, so it wins even over an include that matched a
        // directory further up.
        for (const char* pattern : _excludes)
            if (fnmatch(withoutLeadingSlash(pattern), prefix, 0) == 0)
                return false;
        for (size_t k = 0; k < _includes.size(); ++k)
            if (fnmatch(withoutLeadingSlash(_includes[k]), prefix, 0) == 0) {
                // The loop goes on after a match, or a later include that also matches would be
                // reported as unmatched.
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
