#ifndef CVP_ENGINES_YOUNGTHREADS_H
#define CVP_ENGINES_YOUNGTHREADS_H

// The sampler's closer look at threads in their first moments. A pass every
// period (20 ms by default) meets a thread that lives a few milliseconds in
// only a part of the cases, and one that lives two or three periods two or
// three times: where such a thread spends its CPU rests on few samples, and
// what none sees has no method to go to. So a platform thread that starts
// while sampling runs is young for its first two periods (at most
// kMaxYouthNs): while it is, the sampler's thread reads its CPU clock every
// kPollMs and takes its stack once it has used a draw of kMinSpacingNs to
// kMaxSpacingNs of CPU since its last look (the first look at a random
// point of such a spacing after its start); the passes leave it out. The
// looks so fall on the thread's own CPU, not on the sampler's ticks: on
// ticks they came at the same ages of every thread (a thread starts when
// another ends, and threads end right after a look lets ourLock go), and
// the last milliseconds of most short threads were never looked at. A
// look is charged by the passes' rule (SampleCharging::chargeStack), but
// what it found is booked when the thread's youth ends or at its end: the
// looks share all the CPU the thread used since it started
// (SampleCharging::endYouth).
//
// A young thread's stack is taken alone, by a handshake with that thread
// only: no other thread stops. Where the VM takes a single thread's stack
// otherwise (by a safepoint), no thread is young. No more than
// kMaxYoungThreads are young at once; threads started beyond that are
// sampled by the passes only, as carriers of virtual threads are.
//
// Threads and locking: add, remove and pass under ourLock (the thread's
// start and end handlers, the sampler's thread); any() without a lock. add
// enters the sampler's monitor under ourLock: the sampler's thread holds
// that monitor for its waits only.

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
  // The CPU a thread uses before its first look.
  static constexpr int64_t kFirstLookCPUNs = 500000;

  // The thread starts while sampling runs: young from nowNs on, if the VM
  // and the sampling period allow and there is room. The first young thread
  // wakes the sampler's thread from its wait.
  static void add(ThreadInfo* threadInfo, int64_t nowNs);
  // The thread ends (or is no longer young).
  static void remove(ThreadInfo* threadInfo);
  // Whether any thread is young; no lock.
  static bool any();

  // One look at the young threads, wallDeltaNs after the previous turn of
  // the sampler; threads past their youth leave the list first. Takes
  // ourLock; local references it makes are freed before it returns.
  static void pass(JNIEnv* jni, int64_t wallDeltaNs);
};

#endif
