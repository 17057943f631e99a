#ifndef CVP_AGENT_JVMTIGLOBALS_H
#define CVP_AGENT_JVMTIGLOBALS_H

#include <jvmti.h>

class ThreadInfo;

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
extern jvmtiEnv* ourJVMTI8;  // class loading; the only one with ObjectFree events

extern bool ourIs6u4OrNewer;  // JVMTI version >= 0x3001016a
extern bool ourIsIBM;         // java.vm.vendor starts with "IBM"
extern bool ourIsJRockit;     // java.vm.vendor starts with "BEA" or "Oracle"
extern bool ourIsMac;         // java.vm.vendor starts with "Apple"
extern bool ourIsOldIBM;      // IBM VM and the option "oldibm"

// Set by the VMDeath handler; from then on the callbacks do nothing.
extern bool ourVMDeathCalled;

// The pseudo thread "VM Start": the ThreadInfo of every event of the JVMTI
// start phase, when threads have no thread-local storage yet.
extern ThreadInfo* ourVMStartThread;

#endif
