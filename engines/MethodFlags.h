#ifndef CVP_ENGINES_METHODFLAGS_H
#define CVP_ENGINES_METHODFLAGS_H

// What a method's row (MethodRecord::flags) says of it: set by the method
// registry (KMethod.h) from the method's names when the row is made, by the
// filters (Filter.h) from their patterns, and by the instrumentation.

// MethodRecord flag bits.
enum MethodFlag : int {
  kMethodAgentCallback = 0x1,         // Callback class, or a wrapped native ("$$CVP$$...")
  kMethodFiltered = 0x2,              // method filters: excluded and not included
  kMethodWallTime = 0x4,              // measured by the wall clock
  kMethodJ2EEInstrumented = 0x10,     // instrumented for J2EE calls; never filtered
  kMethodWait = 0x20,                 // a wait method (sampling charges nothing)
  kMethodProbeCallback = 0x40,        // onEnter, onReturn, onUncaughtException(Ext)
  kMethodTracingInstrumented = 0x80,  // instrumented for CPU tracing
};

#endif
