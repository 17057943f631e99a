#ifndef CVP_ENGINES_SAMPLERCLOCKS_H
#define CVP_ENGINES_SAMPLERCLOCKS_H

// The clocks of the sampler's passes. Right before each capture every
// profiled thread's CPU time and run stamp are read, twice, back to back
// (read): whether a thread ran since the previous pass tells whether its
// kept stack still holds, and whether it ran between the two readings
// tells that it was on a CPU at that moment. Each reading starts a new
// pass number; a ThreadInfo's capture fields (myCaptureCPUTimeNs,
// myRunningAtCapture, myOnCPUAtReading, myKeptStackPass) belong to the
// pass of its myCapturePass and to no other.
//
// Clock readings are system calls, the bulk of a pass's own cost: a thread
// whose stamp has not moved since the previous pass is read once.
//
// Threads and locking: the sampler's thread, under ourLock; setSource only
// while no pass runs (tests put scripted clocks in).

#include <cstdint>

#include "engines/CPUSampler.h"
#include "engines/ThreadInfo.h"
#include "foundation/KVector.h"
#include "foundation/PlatformServices.h"

class SamplerClocks {
 public:
  // Starts the next pass and reads every profiled thread's clocks for it
  // (CPUSampler::readClocksBeforeCapture), the young ones' aside.
  static void read();
  // Starts the next pass and reads the clocks of the young threads alone
  // (YoungThreads.h), as read does.
  static void readYoung(const KVector<ThreadInfo*>& young);

  // The current pass, 0 before the first.
  static uint64_t passNumber() { return ourPassNumber; }
  // Whether the thread's clocks were read for the current pass; one that
  // started since was not, and nothing says where it was running.
  static bool readThisPass(const ThreadInfo& threadInfo) { return threadInfo.myCapturePass == ourPassNumber; }

  // A thread's clocks now, from the source in force.
  static ThreadClocks now(int64_t nativeThreadID) { return ourSource(nativeThreadID); }
  static CPUSampler::ThreadClockSource source() { return ourSource; }
  // nullptr puts the platform's clocks back.
  static void setSource(CPUSampler::ThreadClockSource source);

  // Whether a thread found off a CPU has only been preempted since its
  // count of its own waits was last read (at its start, or at the previous
  // such look): the count has not moved, so it never waited since, and was
  // running up to where it stands. Reads the count afresh for the next
  // look; false when it is not known.
  static bool onlyPreemptedSince(ThreadInfo* threadInfo);
  static void setSwitchSource(CPUSampler::ThreadSwitchSource source);

 private:
  static uint64_t ourPassNumber;
  static CPUSampler::ThreadClockSource ourSource;
  static CPUSampler::ThreadSwitchSource ourSwitchSource;
};

#endif
