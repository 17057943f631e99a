#include "foundation/KAssert.h"

#include <cstdio>
#include <cstdlib>

void kassertFailed(const char* expression, const char* file, int line) {
  // Only async-signal-tolerant, allocation-free calls: the heap may be the
  // very thing that is broken.
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
  std::fflush(stderr);
  std::abort();
}
