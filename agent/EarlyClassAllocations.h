#ifndef CVP_AGENT_EARLYCLASSALLOCATIONS_H
#define CVP_AGENT_EARLYCLASSALLOCATIONS_H

// The allocation sites of the classes the VM loaded before the class-load
// hook could change them: the JDK's core classes, which it defines while it
// sets up its module system (most from its class-data archive), before the
// agent's own classes can be found. HashMap's nodes, Arrays.copyOf's arrays,
// String's bytes, Integer.valueOf's boxes are made there, where most Java
// programs allocate most. When allocation recording starts for the first
// time (at VMInit with the alloceach= and allocsizelimit= options, else
// from Core.startAllocationRecording0), those classes are retransformed with
// the allocation callbacks alone: their loaded form has no wrapped natives
// (which a retransformation could not add) and no probes, and they are not
// traced. The built-in tracing filters leave java.*, sun.* and com.sun.* out
// of the call tree anyway; the rest (jdk.internal.*) would put two native
// calls into every call of the JDK's most used methods, from Unsafe's
// atomics to the module lookups. A run that never records allocations keeps
// them as they are and pays nothing, neither at start-up nor in their code.
//
// No early class is left out by name. The recording path runs no Java code
// once it is inside the agent (Callback's allocation form calls its native,
// which reads JVMTI state and takes ourLock; object creation through JNI on
// that path is not recorded again), so instrumented JDK code cannot call
// back into itself through the agent, and nothing is retransformed before
// the VM has initialised every class its start-up needs. Classes the VM
// will not retransform (IsModifiableClass: on Temurin 25
// jdk.internal.vm.Continuation) stay as loaded and are named once in the
// log. Interfaces are taken like classes: since Java 8 their static,
// default and private methods allocate too (List.of, Map.of).
//
// Started from the options, the retransformation runs in VMInit, before
// the application's main method: every allocation main makes is seen from
// its first line, at the price of the retransformation's time (a few
// hundred ms of CPU, see the log line) added to the start-up of such a run.
// Started later from Core.startAllocationRecording0, it runs on the calling
// thread before the call returns, and VM death stops it after the batch in
// progress. Either way no lock is held (the hook takes ourLock for each
// class, ClassRetransform.h).

#include <jni.h>

namespace EarlyClassAllocations {

// Adds the allocation callbacks to the early classes, on the calling thread
// at the first call only; nothing with disablealloc. A call that comes while
// the first one works returns at once (its recording starts while the
// classes are being changed).
void retransformOnce(JNIEnv* jni);

}  // namespace EarlyClassAllocations

#endif
