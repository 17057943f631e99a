// The fuzz target links the class-file model without the agent's log file:
// a vector store out of range ends the run as the library's fatal path
// would, and the fuzzer reports it.
#include <cstdio>
#include <cstdlib>

void kvectorSetAssertionFailed(int index, int size, int debugCode) {
  fprintf(stderr, "index=%d size=%d debugCode=%d\n", index, size, debugCode);
  abort();
}
