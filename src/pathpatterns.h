// The paths an extraction takes: shell patterns (fnmatch) of --include and
// --exclude held against a path below the extraction root and each directory
// above it.
#ifndef QUORVEL_PATHPATTERNS_H
#define QUORVEL_PATHPATTERNS_H

#include "common.h"

class PathPatterns {
public:
    // The patterns stay the caller's; a leading '/' of a pattern is ignored.
    PathPatterns(const mystl::vector<const char*>& includes, const mystl::vector<const char*>& excludes);

    // Whether "A/B/NAME" (`length` bytes, REQUIRES: at most 4,095) is taken:
    // it, or a directory above it, matches an include (when there is one)
    // and none matches an exclude. Each include that matches is marked.
    bool selects(const char* path, size_t length);
    // Names each include that matched nothing so far on `err`; returns how many.
    int reportUnmatched(ostream2& err) const;

private:
    const mystl::vector<const char*>& _includes;
    const mystl::vector<const char*>& _excludes;
    mystl::vector<bool> _matched;
};

#endif
