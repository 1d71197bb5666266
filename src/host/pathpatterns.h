// The paths an extraction takes: shell patterns (fnmatch) of --include and
// --exclude held against a path below the extraction root and each directory
// above it.
#ifndef QUORVEL_PATHPATTERNS_H
#define QUORVEL_PATHPATTERNS_H

#include "support/common.h"

class PathPatterns {
public:
    // The patterns stay the caller's; a leading '/' of a pattern is ignored,
    // and a pattern that ends in '/' (as shell completion writes a
    // directory's name) matches directories only.
    PathPatterns(const mystl::vector<const char*>& includes, const mystl::vector<const char*>& excludes);

    // Whether "A/B/NAME" (`length` bytes, REQUIRES: at most 4,095), a
    // directory when `directory` is set, is taken: it, or a directory above
    // it, matches an include (when there is one) and none matches an
    // exclude. Each include that matches is marked.
    bool selects(const char* path, size_t length, bool directory = false);
    // Names each include that matched nothing so far on `err`; returns how many.
    int reportUnmatched(ostream2& err) const;

private:
    // Whether `pattern` matches `prefix`, a directory when `directory` is set.
    static bool matches(const char* pattern, const char* prefix, bool directory);

    const mystl::vector<const char*>& _includes;
    const mystl::vector<const char*>& _excludes;
    mystl::vector<bool> _matched;
};

#endif
