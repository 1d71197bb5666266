// The test program's entry: gtest's own, and where every test must run, the listener
// that fails the tests that skipped without meaning to.
#include <gtest/gtest.h>

#include "testsupport.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifndef QUORVEL_SANITIZED
  if (isotest::everyTestMustRun())
    ::testing::UnitTest::GetInstance()->listeners().Append(isotest::skipsMustBeMeant().release());
#endif
  return RUN_ALL_TESTS();
}
