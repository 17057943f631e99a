#ifndef CVP_ENGINES_SAMPLECHARGING_H
#define CVP_ENGINES_SAMPLECHARGING_H

// The sampler's charging rule: where a thread's CPU interval goes, at a
// pass (chargeStack, for a platform thread's own stack and for the stack
// of the virtual thread a carrier carried), and, in CPUSampler's own
// functions defined with it, at the thread's start, at its end and at a
// restart of sampling or a clear. Every interval is charged once: a
// charge moves the clock's reference point (myLastCPUTimeNs) to the
// reading it charged up to, and what is set aside for a later charge
// (carried) is taken from where it waits when it is charged.
//
// clock: the thread whose CPU clock measured an interval; rows: the thread
// whose rows get the charge and that keeps what is carried for it. Both
// are one thread but for a virtual thread, whose CPU is its carrier's.
//
// The sampler's thread under ourLock, and the thread start and end
// handlers under ourLock.

#include <jni.h>

#include <cstdint>

class PassStack;
class ThreadInfo;

class SampleCharging {
 public:
  // The CPU interval since the clock's previous sample, and carriedNs
  // besides, to frame and its callers on the rows of rows, the wall delta
  // where a wall-time method lies on the path; nowNs is the clock's
  // reading, the next interval's start. For a thread's own stack the
  // interval is shared with the frame of its previous sample, by the
  // spacings of the schedules that took the two (spacingNs: this one's; 0:
  // no schedule, the whole interval to frame).
  static void chargeSample(ThreadInfo* clock, ThreadInfo* rows, int frame, int64_t wallDeltaNs, int64_t nowNs,
                           int64_t carriedNs, int64_t spacingNs);

  // Sets the interval since the clock's previous sample aside for owner (as
  // without a sample, the first one carries nothing) and starts the next
  // one at nowNs.
  static void carryInterval(ThreadInfo* clock, ThreadInfo* owner, int64_t nowNs);
  static int64_t takeCarriedIntervals(ThreadInfo* owner);

  // The frame a charge goes to: the stack's profiled frame, or, while the
  // OS thread whose clock measured the interval is in one of the agent's
  // event handlers, the agent's event frame below it (AgentEventWork.h):
  // the handler's time is the agent's, not the self time of the method
  // that threw or caught.
  static int agentOrStackFrame(const ThreadInfo& clock, int frame);

  // The charging rule of a pass, after the clocks were read for it (see
  // CPUSampler.h). owner is ourOldestDeadThreads when the virtual thread
  // whose stack this is has ended since its stack was read: it is never
  // found again and so carries nothing. spacingNs: the mean spacing of the
  // schedule that took the stack (chargeSample). ownClockNs, when given: a
  // carrier's own clock now (its CPU less its carrying stretches), which
  // measures its interval instead.
  static void chargeStack(JNIEnv* jni, ThreadInfo* clock, ThreadInfo* owner, PassStack& stack, int64_t wallDeltaNs,
                          int64_t spacingNs, const int64_t* ownClockNs = nullptr);
};

#endif
