#include "engines/SamplerClocks.h"

#include "engines/Filter.h"
#include "foundation/KSet.h"
#include "foundation/KVector.h"

uint64_t SamplerClocks::ourPassNumber = 0;
CPUSampler::ThreadClockSource SamplerClocks::ourSource = readThreadClocks;
CPUSampler::ThreadSwitchSource SamplerClocks::ourSwitchSource = getThreadVoluntarySwitches;

namespace {

// A thread that used more CPU than this since the previous pass may be
// waiting for a CPU rather than for work: it goes into the pass's capture
// of one moment even when it was off a CPU at the reading, since the VM
// could take its stack alone only once the thread runs again.
constexpr int64_t kBusyIntervalNs = 1000000;

// Whether a thread ran between its last reading and now. Where either
// reading lacks a run stamp (a system that keeps none), only its CPU time
// can tell, at its own grain.
bool ranBetween(const ThreadInfo& before, const ThreadClocks& now) {
  if (before.myCaptureRunStamp == kNoRunStamp || now.runStamp == kNoRunStamp) {
    return now.cpuNs != before.myCaptureCPUTimeNs;
  }
  return now.runStamp != before.myCaptureRunStamp;
}

void keepAtCapture(ThreadInfo* threadInfo, const ThreadClocks& now) {
  threadInfo->myCaptureCPUTimeNs = now.cpuNs;
  threadInfo->myCaptureRunStamp = now.runStamp;
}

// Whether the stack a thread kept is still where it stands: the thread has
// not run since the clocks were read before that capture. Any doubt (no run
// stamp, a clock that cannot be read, filters reloaded since the stack was
// found without wall-time methods) sends it to the capture.
bool keptStackHolds(const ThreadInfo& threadInfo, const ThreadClocks& now) {
  return threadInfo.myKeptStackRunStamp != kNoRunStamp && now.runStamp != kNoRunStamp && now.cpuNs != 0 &&
         now.runStamp == threadInfo.myKeptStackRunStamp &&
         (threadInfo.myKeptStackFrame >= 0 || threadInfo.myKeptStackFilters == Filter::ourGeneration);
}

}  // namespace

void SamplerClocks::setSource(CPUSampler::ThreadClockSource source) {
  ourSource = source != nullptr ? source : readThreadClocks;
}

namespace {

// The two readings of every thread forEach visits, for a new pass.
template <typename ForEach>
void readClocks(uint64_t passNumber, CPUSampler::ThreadClockSource source, ForEach forEach) {
  // Back to back: the window between a thread's two readings is the time
  // the sampler takes to read every clock once, short against a time slice,
  // so a thread whose run stamp moved was on a CPU right before the capture.
  // A stamp that has not moved since the previous pass needs no second
  // reading: the thread has not run since (the clocks of a thread that has
  // gone read 0).
  forEach([passNumber, source](ThreadInfo* threadInfo) {
    const ThreadClocks now = source(threadInfo->myNativeThreadID);
    threadInfo->myRunningAtCapture = ranBetween(*threadInfo, now);  // since the previous pass: may be running
    threadInfo->myOnCPUAtReading = now.cpuNs - threadInfo->myCaptureCPUTimeNs > kBusyIntervalNs;
    threadInfo->myKeptStackPass = keptStackHolds(*threadInfo, now) ? passNumber : 0;
    keepAtCapture(threadInfo, now);
  });
  forEach([passNumber, source](ThreadInfo* threadInfo) {
    // Without a run stamp only the CPU time tells, and its ticks are too
    // coarse for two close readings: a thread whose CPU time moved since
    // the previous pass stays on a CPU, so its interval is charged where
    // it stands, preempted or not.
    if (threadInfo->myRunningAtCapture && threadInfo->myCaptureRunStamp != kNoRunStamp) {
      const ThreadClocks now = source(threadInfo->myNativeThreadID);
      threadInfo->myRunningAtCapture = ranBetween(*threadInfo, now);
      keepAtCapture(threadInfo, now);
      // Many threads of a pool wake for a moment within the window and
      // wait again; a reading right after this one tells those that are
      // still on a CPU. It only sorts the capture: the charge keeps the
      // reading above.
      if (threadInfo->myRunningAtCapture && !threadInfo->myOnCPUAtReading) {
        threadInfo->myOnCPUAtReading = source(threadInfo->myNativeThreadID).runStamp != now.runStamp;
      }
    } else {
      threadInfo->myOnCPUAtReading |= threadInfo->myRunningAtCapture;
    }
    threadInfo->myCapturePass = passNumber;
  });
}

}  // namespace

void SamplerClocks::read() {
  ourPassNumber++;
  // The young threads have their own readings (readYoung).
  readClocks(ourPassNumber, ourSource, [](auto visit) {
    KSet<ThreadInfo*>::Iterator threads(&ourAllThreadInfos);
    while (threads.hasNext()) {
      ThreadInfo* threadInfo = threads.next();
      if (!threadInfo->myDisabled && threadInfo->myYoungUntilNs == 0) {
        visit(threadInfo);
      }
    }
  });
}

void SamplerClocks::readYoung(const KVector<ThreadInfo*>& young) {
  ourPassNumber++;
  readClocks(ourPassNumber, ourSource, [&young](auto visit) {
    for (int i = 0; i < young.size(); i++) {
      visit(young.get(i));
    }
  });
}

bool SamplerClocks::onlyPreemptedSince(ThreadInfo* threadInfo) {
  const int64_t before = threadInfo->myVoluntarySwitches;
  const int64_t now = ourSwitchSource(threadInfo->myNativeThreadID);
  threadInfo->myVoluntarySwitches = now;
  return before >= 0 && now == before;
}

void SamplerClocks::setSwitchSource(CPUSampler::ThreadSwitchSource source) {
  ourSwitchSource = source != nullptr ? source : getThreadVoluntarySwitches;
}

void CPUSampler::readClocksBeforeCapture() { SamplerClocks::read(); }

void CPUSampler::setThreadClockSource(ThreadClockSource source) { SamplerClocks::setSource(source); }

void CPUSampler::setThreadSwitchSource(ThreadSwitchSource source) { SamplerClocks::setSwitchSource(source); }
