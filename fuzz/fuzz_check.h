// FUZZ_CHECK(cond): a property check in a fuzz target. A failed check
// prints where and what, then aborts, which the fuzzer reports as a crash
// and the seed replay as a failed test. Checked in every build.
#ifndef VORC_FUZZ_FUZZ_CHECK_H_
#define VORC_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                    \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #cond);                                                  \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

#endif  // VORC_FUZZ_FUZZ_CHECK_H_
