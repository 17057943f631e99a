#ifndef CVP_FOUNDATION_JVMTIGLOBALS_H
#define CVP_FOUNDATION_JVMTIGLOBALS_H

#include <jvmti.h>

// The JVMTI environments and VM facts that Agent_OnLoad establishes. Each is
// written once during start-up, before any Java thread or event exists, and
// only read afterwards without a lock; all are null/false at load.

// The main environment: owns the agent's capabilities, callbacks and events.
// Null until Agent_OnLoad has obtained it (also in the front end, which never
// runs Agent_OnLoad).
extern jvmtiEnv* ourJVMTI;

// Further environments, each only to keep its users' object tags apart.
extern jvmtiEnv* ourJVMTI3;  // J2EE database-object records
extern jvmtiEnv* ourJVMTI4;  // instance counting
extern jvmtiEnv* ourJVMTI5;  // monitor contention
extern jvmtiEnv* ourJVMTI6;  // J2EE class recognition
extern jvmtiEnv* ourJVMTI7;  // exception telemetry
// The heap dumps' object numbering, the generations and the allocation
// tags: every object a snapshot has numbered keeps its tag here, and a
// recorded object its allocation row's id. Kept apart from the main
// environment, whose functions the agent's events and capabilities come
// through, so that its tag map stays empty.
//
// No environment of the agent has ObjectFree on: HotSpot flushes the
// pending events of an environment that has it in its tag-map calls, when
// the event is switched off and when the VM starts dying, and that flush
// waits, without a safepoint check, for the thread posting them, which a
// collection's safepoint can stop on its way back from the handler: the
// VM thread then waits for the flushing thread, for ever. What the agent
// learns of freed objects it learns by asking (ObjectEnumerator.h,
// ClassLoadingProbe.h).
extern jvmtiEnv* ourHeapJVMTI;

// Where the heap dumps and the generations tag: ourHeapJVMTI, or ourJVMTI
// where start-up made no such environment (the JVM tests that give the
// library one environment).
inline jvmtiEnv* heapTagSpace() { return ourHeapJVMTI != nullptr ? ourHeapJVMTI : ourJVMTI; }

extern bool ourIs6u4OrNewer;  // JVMTI version >= 0x3001016a
extern bool ourIsIBM;         // java.vm.vendor starts with "IBM"
extern bool ourIsJRockit;     // java.vm.vendor starts with "BEA" or "Oracle"
extern bool ourIsMac;         // java.vm.vendor starts with "Apple"
extern bool ourIsOldIBM;      // IBM VM and the option "oldibm"

// Set by the VMDeath handler; from then on the callbacks do nothing.
extern bool ourVMDeathCalled;

// Raw monitor "cvp_jvmti_sampler_lock" of ourJVMTI, made by Agent_OnLoad; the
// sampler thread keeps its pace with timed waits on it.
extern jrawMonitorID ourJVMTISamplerLock;

// Raw monitor "cvp_jvmti_oome_detector_lock" of ourJVMTI, made by
// Agent_OnLoad; the heap-dump detector thread waits on it between its polls.
extern jrawMonitorID ourJVMTIOOMEDetectorLock;

#endif
