#ifndef CVP_FOUNDATION_JVMTIGLOBALS_H
#define CVP_FOUNDATION_JVMTIGLOBALS_H

#include <jvmti.h>

#include <atomic>
#include <cstdint>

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
extern jvmtiEnv* ourJVMTI8;  // class loading; ObjectFree events for class unloads
// The heap dumps' object numbering and the generations: every object a
// snapshot has numbered keeps its tag here. An environment without
// ObjectFree, so that those tags never add to the events the VM posts (and,
// at exit, flushes: HotSpot's flush of pending ObjectFree events can wait
// forever for a service thread that waits for a collection's safepoint).
// Recorded objects carry their allocation tag both in ourJVMTI, whose
// ObjectFree gives it back, and here, where the dump finds it.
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

// Set when the exit begins (the agent's shutdown hook): from then on no
// object is recorded, so that no new allocation tag can die and bring
// ObjectFree events while the exit switches them off.
// Written by the exiting thread, read by every recording thread: atomic.
extern std::atomic<bool> ourExitBegun;

// ObjectFree events received, in every environment of the agent: the exit
// waits until they stop coming before it switches them off.
extern std::atomic<int64_t> ourObjectFreeEventCount;

// Raw monitor "cvp_jvmti_sampler_lock" of ourJVMTI, made by Agent_OnLoad; the
// sampler thread keeps its pace with timed waits on it.
extern jrawMonitorID ourJVMTISamplerLock;

// Raw monitor "cvp_jvmti_oome_detector_lock" of ourJVMTI, made by
// Agent_OnLoad; the heap-dump detector thread waits on it between its polls.
extern jrawMonitorID ourJVMTIOOMEDetectorLock;

#endif
