#ifndef CVP_ENGINES_DEFERREDSAMPLES_H
#define CVP_ENGINES_DEFERREDSAMPLES_H

// Samples of threads that a pass found inside the agent, charged on a
// second capture made once the pass has let ourLock go. A thread caught in
// the agent's Callback class, or in one of its event handlers, mostly
// waits there for the pass itself: every thread that calls into the agent
// at the rate of JDBC calls would be found there at every pass, and the
// whole interval of work before it booked on the callback (or, left out,
// on the instrumented method's self time). Its sample is set aside (defer)
// and charged after the pass on a capture of that thread alone, once it
// had a moment to get back into its own code (chargeAll); a thread still
// in the agent after a few tries is charged there (the agent is then
// really what it spends its time in).
//
// The sampler's thread only: defer under ourLock in a pass, chargeAll after
// the pass without it (it takes ourLock for each charge). The references
// it keeps are local ones of the pass's frame.

#include <jni.h>
#include <jvmti.h>

#include <cstdint>

class ThreadInfo;

class DeferredSamples {
 public:
  // Threads a pass defers at most; the rest are charged where the pass
  // finds them.
  static constexpr int kMaxThreads = 16;

  // A new pass: nothing deferred.
  static void begin();
  static int count();

  // Whether the thread, its stack captured under ourLock, stands in the
  // agent: in a method of the Callback class or in one of the agent's event
  // handlers, most likely waiting for the lock. Under ourLock.
  static bool standsInAgent(JNIEnv* jni, const ThreadInfo& threadInfo, const jvmtiStackInfo& stack);

  // Sets the thread's sample aside for chargeAll when the stack stands in
  // the agent; false when it is to be charged now (not in the agent, no
  // VM, a carrier, no room left).
  static bool defer(JNIEnv* jni, ThreadInfo* threadInfo, const jvmtiStackInfo& stack);

  // Charges the deferred samples, each on a capture of its thread made
  // without ourLock. The interval is the one the pass read; a thread that
  // ended meanwhile, or whose clocks that pass did not read, is not
  // charged. Ends with nothing deferred.
  static void chargeAll(JNIEnv* jni, int64_t wallDeltaNs);
};

#endif
