#ifndef CVP_ENGINES_CARRIERSPLIT_H
#define CVP_ENGINES_CARRIERSPLIT_H

// One thread's charge at a pass, split where the thread is a carrier of
// virtual threads (Java 21 on). A carrier's CPU clock counts the work of
// the virtual threads it carried as well as its own, and a capture of it
// shows only its own frames: the mount events tell which of its CPU went
// to the virtual threads (MountedVirtualThreads.h), and that part goes, by
// the charging rule, to the stack of the virtual thread the pass read on
// it; the rest is the carrier's own. Any other thread is charged by the
// rule alone (SampleCharging::chargeStack). See CPUSampler.h for the whole
// account.
//
// The sampler's thread, under ourLock, after the pass's clock reading.

#include <jni.h>

#include <cstdint>

class PassStack;
class ThreadInfo;

class CarrierSplit {
 public:
  // Charges one thread's stack at a pass. A carrier's interval is split
  // where the mount events are followed; without them all of it goes to the
  // virtual thread it carried when the pass read the mounted threads, on
  // that thread's stack then, and nothing to its own frames; a carrier
  // caught carrying one the pass did not read is not sampled this time (its
  // next sample covers both intervals). Neither keeps its stack. spacingNs:
  // the mean spacing of the schedule that took the stack.
  static void sampleThread(JNIEnv* jni, ThreadInfo* threadInfo, PassStack& stack, int64_t wallDeltaNs,
                           int64_t spacingNs);
};

#endif
