#ifndef CVP_TOOLS_INSTRUMENTMODE_H
#define CVP_TOOLS_INSTRUMENTMODE_H

// The tool's instrument mode: each class goes through the steps of the
// class-load hook (native wrapping, the probes given with --probe, then
// tracing, allocation and J2EE), the
// result is parsed again and its frames decoded, and it can be written to
// a directory tree for the verifiers (ASM's analyzer, a JVM loading with
// verification on).

#include <string>
#include <vector>

class ProbeDescriptor;

struct InstrumentTotals {
  long classes = 0;
  long notClassFiles = 0;
  long parseFailures = 0;     // the input is no class the model reads (not ours to instrument)
  long unchanged = 0;         // nothing to instrument, or nothing could be
  long instrumented = 0;      // handed back changed
  long failures = 0;          // changed but unwritable or unreadable again
  long methodsEdited = 0;
  long probedClasses = 0;     // classes some probe rewrote
  long probedMethods = 0;     // methods whose code a probe changed
  long nativesWrapped = 0;
  long inputBytes = 0;
  long outputBytes = 0;
};

struct InstrumentOptions {
  bool quiet = false;
  std::string outputDirectory;  // empty: nothing written
  bool writeUnchanged = false;  // also write classes left unchanged
  std::string root;             // the path being visited: outputs keep their place below it
  FILE* ids = nullptr;          // when set: one line "id class method descriptor" per method id given
  std::vector<const ProbeDescriptor*> probes;  // applied in order, as the hook applies registered probes
  bool probesOnly = false;      // no native wrapping, tracing, allocation or J2EE pass
};

void instrumentOne(const std::string& name, const std::vector<unsigned char>& bytes, const InstrumentOptions& options,
                   InstrumentTotals& totals);

#endif
