#ifndef CVP_FOUNDATION_GLOBALS_H
#define CVP_FOUNDATION_GLOBALS_H

#include <jni.h>

#include <atomic>

#include "foundation/KMap.h"
#include "foundation/KString.h"

// Process-wide globals shared by every subsystem. They exist from the moment
// the library is loaded (by a JVM as an agent, or by the front end for its
// natives) until the process ends, and are never destroyed: agent threads and
// JNI callers may still be inside the library while exit() runs. Their
// contents are guarded by ourLock unless a reader says otherwise.

// The running profiling modes. Written under ourLock by the control natives
// (and by the option parser before any thread exists); readers on hot paths
// and the sampler's idle poll test bits without the lock, hence an atomic
// (a plain load on x86-64, so the hot paths pay nothing for it).
extern std::atomic<jlong> ourStatus;

// Bits of ourStatus (names as the agent's Java API has them).
static const jlong ALLOCATION_RECORDING_BIT = 2;
static const jlong CPU_TIMES_BIT = 4;       // CPU profiling; sampling without CPU_COUNTS_BIT
static const jlong CPU_COUNTS_BIT = 8;      // CPU tracing, always with CPU_TIMES_BIT
static const jlong CPU_J2EE_BIT = 32;
static const jlong MONITORS_BIT = 128;
static const jlong INTERNAL_ERROR_BIT = 256;  // for the Java side; native code never sets it
static const jlong STACK_TELEMETRY = 512;
static const jlong EXCEPTION_TELEMETRY = 1024;
static const jlong CPU_PROFILING = CPU_TIMES_BIT | CPU_COUNTS_BIT | CPU_J2EE_BIT;
static const jlong INITIAL_STATUS = STACK_TELEMETRY | EXCEPTION_TELEMETRY;

// Cache from a method's jmethodID to its index in the method registry.
extern KMap<jmethodID, int>& ourMethodID2MethodIndex;

// Prefix JVMTI puts before the names of the native methods the agent wraps.
extern const char* const ourNativeMethodPrefix;

#endif
