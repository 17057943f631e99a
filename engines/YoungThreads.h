#ifndef CVP_ENGINES_YOUNGTHREADS_H
#define CVP_ENGINES_YOUNGTHREADS_H

// The sampler's closer look at threads in their first moments. A pass every
// period (20 ms by default) meets a thread that lives a few milliseconds in
// only a part of the cases, and one that lives two or three periods two or
// three times: where such a thread spends its CPU rests on few samples, and
// what none sees has no method to go to. So a platform thread that starts
// while sampling runs is young for its first two periods (at most
// kMaxYouthNs): while it is, the sampler's thread reads its CPU clock every
// kPollMs and takes its stack each time it has used a draw of
// kMinSpacingNs to kMaxSpacingNs of CPU since the last look (the first at a
// point of such a spacing drawn as from a random point); the passes leave
// it out. The looks so follow the thread's own CPU, not the sampler's
// ticks alone.
//
// What the looks found is booked when the thread's youth ends, or at its
// end (endYouth): the CPU it used since its youth began is shared by the
// looks that found it running, each in proportion to the CPU a look at its
// age stands for (YoungLookRates.h). No look's frame takes the stretch
// before or after it whole: a short first or last phase gets on average
// its own share, not its neighbour's, wherever the ticks fall.
//
// A young thread's stack is taken alone, by a handshake with that thread
// only: no other thread stops. Where the VM takes a single thread's stack
// otherwise (by a safepoint), no thread is young. No more than
// kMaxYoungThreads are young at once; threads started beyond that are
// sampled by the passes only, as carriers of virtual threads are.
//
// Threads and locking: add, remove and the bookings under ourLock (the
// thread's start and end handlers, the sampler's thread); pass takes
// ourLock to decide its looks and to charge them, not over the captures
// between (each a handshake, which waits for a safepoint); any() without a
// lock. add enters the sampler's monitor under ourLock: the sampler's
// thread holds that monitor for its waits only.

#include <jni.h>

#include <cstdint>

class ThreadInfo;

class YoungThreads {
 public:
  // The young schedule: a thread is looked at once its clock has moved on
  // by a draw between these two since its last look (their mean the
  // schedule's spacing), its clocks read every kPollMs to see.
  static constexpr int64_t kMinSpacingNs = 1000000;
  static constexpr int64_t kMaxSpacingNs = 3000000;
  static constexpr int64_t kSpacingNs = (kMinSpacingNs + kMaxSpacingNs) / 2;
  static constexpr int kPollMs = 1;
  static constexpr int64_t kMaxYouthNs = 40 * static_cast<int64_t>(1000000);
  static constexpr int kMaxYoungThreads = 16;
  // The looks a youth keeps for its booking; a thread looked at more often
  // grows up early.
  static constexpr int kMaxLooks = 48;

  // The thread starts while sampling runs: young from nowNs on, if the VM
  // and the sampling period allow and there is room. The first young thread
  // wakes the sampler's thread from its wait.
  static void add(ThreadInfo* threadInfo, int64_t nowNs);
  // The thread ends (or is no longer young).
  static void remove(ThreadInfo* threadInfo);
  // Whether any thread is young; no lock.
  static bool any();

  // One look at the young threads, wallDeltaNs after the previous turn of
  // the sampler; threads past their youth leave the list first. Called
  // without ourLock; local references it makes are freed before it returns.
  static void pass(JNIEnv* jni, int64_t wallDeltaNs);
  // pass's three steps, in this order (the tests put a thread's end between
  // them): decideLooks takes ourLock, reads the young threads' clocks and
  // returns how many looks are due; captureLooks takes their stacks with
  // no lock held and returns how many it took; chargeLooks takes ourLock
  // and charges what they found to the threads still young.
  static int decideLooks();
  static int captureLooks(JNIEnv* jni);
  static void chargeLooks(JNIEnv* jni, int64_t wallDeltaNs);

  // A look found the young thread running at frame (SampleCharging), with
  // the wall time of the sampler's turn and the thread's clock nowNs: kept
  // for its booking at endYouth. Under ourLock.
  static void foundRunning(ThreadInfo* threadInfo, int frame, int64_t wallDeltaNs, int64_t nowNs);
  // The youth's end, with the thread's clock read untilCPUNs (its last
  // look's reading, or its end): the CPU it used since its youth began is
  // booked on the frames its looks found it running in, each look's share
  // in proportion to what a look at its age stands for, and those looks
  // join its running samples (ThreadInfo::myRunningSamples) at their
  // shares; without such a look that CPU is carried, as CPU no sample
  // placed. The passes take the thread from untilCPUNs on. Under ourLock.
  static void endYouth(ThreadInfo* threadInfo, int64_t untilCPUNs);
  // Forgets the young thread's looks: its CPU is charged from its clock
  // now (a clear, CPUSampler::chargeFromNow). Under ourLock.
  static void forgetLooks(ThreadInfo* threadInfo);
};

#endif
