#pragma once
// FUZZ_CHECK: a property check that stays on in every build type (assert()
// vanishes under NDEBUG). A failure prints what was expected and aborts, which
// libFuzzer reports as a crash and saves the input that caused it.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, expectation)                                                                             \
  do {                                                                                                                 \
    if (!(condition)) {                                                                                                \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, expectation);                           \
      std::abort();                                                                                                    \
    }                                                                                                                  \
  } while (false)
