// An output stream of the support library that keeps what it is given, for
// tests of units that write to the streams they are handed.
#ifndef QUORVEL_TESTS_STRINGOUTPUT_H
#define QUORVEL_TESTS_STRINGOUTPUT_H

#include <string>

#include "support/common.h"

namespace isotest {

class StringOutput : public ostream2 {
public:
    std::string text;

protected:
    void emit(const char* s, size_t n) override { text.append(s, n); }
};

}  // namespace isotest

#endif
