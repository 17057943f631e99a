// The fuzz target links the class-file model and the instrumentation
// without the agent's log file and database: a vector store out of range
// ends the run as the library's fatal path would, and the fuzzer reports it.
#include <cstdio>
#include <cstdlib>

#include <jvmti.h>

#include "engines/MethodIDProvider.h"
#include "foundation/Logger.h"

void kvectorSetAssertionFailed(int index, int size, int debugCode) {
  fprintf(stderr, "index=%d size=%d debugCode=%d\n", index, size, debugCode);
  abort();
}

// The J2EE class check asks the VM about a class's interfaces; no VM runs
// under the fuzzer, so any JVMTI failure path reached here is a finding.
void check_JVMTI_error_impl(jvmtiError error, const char* file, int line) {
  fprintf(stderr, "JVMTI error %d at %s:%d\n", static_cast<int>(error), file, line);
  abort();
}

// The instrumentation's fatal path: reached from class bytes, it is a
// finding (the hook must log and skip instead).
void Logger::error(const KString& text, const char* file, int line) {
  fprintf(stderr, "error at %s:%d: %s\n", file, line, text.c_str());
  abort();
}

// Log lines (a refused class, a method left as it is) are what the hook
// does on purpose with odd input; the hook's steps write several per input,
// which would drown the fuzzer's own output and slow it down.
void Logger::message(const KString&, FILE*) {}

KString Logger::asOneLine(const KString& text) {
  return text;
}

// The provider's own forms read the agent's database, which the fuzzer does
// not link; the target passes a provider of its own.
int MethodIDProvider::getMethodID(const char*, const char*, const char*) const {
  return 1;
}

void MethodIDProvider::addMethodFlags(int, int) const {}

void MethodIDProvider::noteAllocationsReported(int) const {}
