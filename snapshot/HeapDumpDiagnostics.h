#ifndef CVP_SNAPSHOT_HEAPDUMPDIAGNOSTICS_H
#define CVP_SNAPSHOT_HEAPDUMPDIAGNOSTICS_H

// What a heap dump says about the VM's reports it cannot place: a root or
// reference of a kind it does not know, a field index beyond the class's
// field list, a value whose type is not the field's. Each is left out of
// the file and logged, one line per report, so that a bad report can be
// traced to its class, field or kind.
//
// A VM that gets one of these wrong tends to get it wrong for every object
// of a class, which can be millions of lines: each kind logs its first
// kLinesPerKind reports and then only counts; the end of the dump logs how
// many were left out. Some kinds are logged only under the debug switch
// "warnings" (their reports are expected on some VMs); the others always.
//
// One per dump, on the dump's thread; no lock. The text of a report is
// built only when it will be logged (wants), so counting costs nothing on
// the walks' normal path, where nothing is reported at all.

#include <cstdint>

#include "foundation/KString.h"

class HeapDumpDiagnostics {
 public:
  enum Kind {
    kImproperRootKind,
    kImproperStackRootKind,
    kImproperReferenceKind,
    kStaticFieldOfArrayClass,
    kFieldIndexTooBig,
    kBadClassInfo,
    kImproperPrimitiveType,
    kFieldTypeMismatch,
    kBlockSizeMismatch,
    kKindCount
  };

  static constexpr int kLinesPerKind = 20;

  // The text a line of kind starts with; the rest names what was reported.
  static const char* prefix(Kind kind);

  // Where the lines go: the log file unless a test collects them.
  typedef void (*Sink)(const KString& line, void* context);

  HeapDumpDiagnostics();
  HeapDumpDiagnostics(Sink sink, void* context);
  HeapDumpDiagnostics(const HeapDumpDiagnostics&) = delete;
  HeapDumpDiagnostics& operator=(const HeapDumpDiagnostics&) = delete;

  // Counts a report of kind; true when its line is to be logged (the kind
  // is switched on and below its cap), and the caller then passes the text
  // to log().
  bool wants(Kind kind);
  void log(const KString& text);

  // Logs, per kind, how many reports were counted but not logged.
  void finish();

  int64_t getCount(Kind kind) const { return myCounts[kind]; }

 private:
  Sink mySink;
  void* myContext;
  int64_t myCounts[kKindCount];
};

#endif
