#include "engines/SampleCharging.h"

#include <algorithm>
#include <atomic>

#include "database/DB.h"
#include "database/DBRecords.h"
#include "engines/AgentEventWork.h"
#include "engines/CPUSampler.h"
#include "engines/KFrameStorage.h"
#include "engines/KMethod.h"
#include "engines/PassStack.h"
#include "engines/SamplerClocks.h"
#include "engines/ThreadInfo.h"
#include "foundation/DebugSwitches.h"
#include "foundation/Globals.h"
#include "foundation/KSet.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

void SampleCharging::chargeSample(ThreadInfo* clock, ThreadInfo* rows, int frame, int64_t wallDeltaNs, int64_t nowNs,
                                  int64_t carriedNs) {
  const int64_t lastNs = clock->myLastCPUTimeNs;
  const int64_t cpuDelta = (lastNs == ThreadInfo::kNoCPUReading ? 0 : nowNs - lastNs) + carriedNs;
  clock->myLastCPUTimeNs = nowNs;
  if (clock == rows) {
    clock->myLastChargedFrame = frame;  // a carrier's own interval too: its end is not charged
  }
  chargeCPU(rows, frame, wallDeltaNs, cpuDelta);
}

void SampleCharging::chargeCPU(ThreadInfo* rows, int frame, int64_t wallDeltaNs, int64_t cpuDelta) {
  if (frame == 0 || (ourFrameStorage.getMethodFlags(frame) & kMethodWait) != 0) {
    return;
  }
  const int64_t maxDelta = wallDeltaNs > cpuDelta ? wallDeltaNs : cpuDelta;
  int64_t delta = cpuDelta;
  const int stamp = ourDB->myCurrentStamp;
  for (int f = frame; f != 0; f = ourFrameStorage.getParent(f)) {
    if ((ourFrameStorage.getMethodFlags(f) & kMethodWallTime) != 0) {
      rows->myNeedsWallTimeCorrection = true;
      delta = maxDelta;
    }
    CPUProfilingRecord* record = rows->getCPUProfilingRecord(f, true);
    if (record == nullptr) {
      continue;  // no TFI left for this frame (logged); its callers still count
    }
    if (delta >= 1 && delta < CPUSampler::kMaxDeltaNs) {
      record->time += delta;
      record->stamp = stamp;
    }
  }
}

void SampleCharging::carryInterval(ThreadInfo* clock, ThreadInfo* owner, int64_t nowNs) {
  const int64_t delta = clock->myLastCPUTimeNs == ThreadInfo::kNoCPUReading ? 0 : nowNs - clock->myLastCPUTimeNs;
  if (delta > 0 && delta < CPUSampler::kMaxDeltaNs) {
    owner->myCarriedCPUNs += delta;
  }
  clock->myLastCPUTimeNs = nowNs;
}

int64_t SampleCharging::takeCarriedIntervals(ThreadInfo* owner) {
  const int64_t carried = owner->myCarriedCPUNs;
  owner->myCarriedCPUNs = 0;
  return carried;
}

int SampleCharging::agentOrStackFrame(const ThreadInfo& clock, int frame) {
  return frame > 0 && AgentEventWork::inEventWork(clock) ? AgentEventWork::eventFrame(frame) : frame;
}

void SampleCharging::chargeStack(JNIEnv* jni, ThreadInfo* clock, ThreadInfo* owner, PassStack& stack,
                                 int64_t wallDeltaNs, const int64_t* ownClockNs) {
  const bool known = SamplerClocks::readThisPass(*clock);
  const bool running = known && clock->myRunningAtCapture;
  const int64_t nowNs = ownClockNs != nullptr ? *ownClockNs
                        : known              ? clock->myCaptureCPUTimeNs
                                             : SamplerClocks::now(clock->myNativeThreadID).cpuNs;
  if (!running) {
    clock->myOffCPUSamples++;
    // An idle thread with nothing carried would be charged nothing, and
    // most stacks have no wall-time method: their paths need not be
    // looked up.
    if (nowNs == clock->myLastCPUTimeNs && owner->myCarriedCPUNs == 0 &&
        (stack.isCut() || !stack.hasWallTimeMethod(jni))) {
      return;
    }
  }
  const bool inNativeCode = stack.inNativeCode();
  // Stopped off its CPU at a native call, mostly its own system call: the
  // interval is carried to the next capture that finds the thread in Java
  // code. A wall-time method on the stack is charged at once, as it is
  // meant to show such waits.
  if (!running && inNativeCode && owner != ourOldestDeadThreads && (stack.isCut() || !stack.hasWallTimeMethod(jni))) {
    carryInterval(clock, owner, nowNs);
    clock->myCarriedSamples++;
    owner->myLastChargedFrame = 0;  // its CPU since waits for Java code
    return;
  }
  if (stack.isCut()) {
    return;  // no path this time: as without a profiled frame, the next sample covers both intervals
  }
  const int frame = agentOrStackFrame(*clock, CPUSampler::innermostProfiledFrame(stack.frame(jni)));
  if (frame > 0) {
    // In native code only the interval since the previous pass is charged
    // (a thread on a CPU there is running it); what was carried waits for
    // Java code, or a thread waking in its read would get the CPU it
    // burned before blocking.
    const int64_t carriedNs = inNativeCode ? 0 : takeCarriedIntervals(owner);
    clock->myChargedSamples++;
    chargeSample(clock, owner, frame, wallDeltaNs, nowNs, carriedNs);
  }
}

int CPUSampler::innermostProfiledFrame(int frame) {
  int agentFrame = 0;
  while (frame > 0 && (ourFrameStorage.getMethodFlags(frame) & kMethodAgentCallback) != 0) {
    if (isCallbackClassMethodIndex(ourFrameStorage.getMethodIndex(frame))) {
      agentFrame = frame;
    }
    frame = ourFrameStorage.getParent(frame);
  }
  if (frame <= 0) {
    return 0;
  }
  // Time in a Callback method is the agent's work for the instrumented
  // method that called it (J2EE recording, mostly): charged to the
  // outermost such frame, which names the agent, it stays apart from that
  // method's self time. A wrapped native is the application's own code.
  return agentFrame > 0 ? agentFrame : frame;
}

void doThreadSample(ThreadInfo* threadInfo, int frame, int64_t wallDeltaNs) {
  SampleCharging::chargeSample(threadInfo, threadInfo, frame, wallDeltaNs,
                               getThreadCPUTimeNs(threadInfo->myNativeThreadID), 0);
}

namespace {

// Whether the thread's clock counts virtual threads' work: a pass charged it
// as a carrier, or it carried one while the mount events were followed.
bool isCarrier(const ThreadInfo& threadInfo) {
  return threadInfo.mySampledAsCarrier || threadInfo.mySampledCarryingNs >= 0 ||
         threadInfo.myCarryingNs.load(std::memory_order_relaxed) != 0 ||
         threadInfo.myCarryingStartNs.load(std::memory_order_relaxed) >= 0;
}

}  // namespace

void CPUSampler::threadStarted(ThreadInfo* threadInfo) {
  // The VM's setting up of the thread and the handler's work up to here
  // stay out: the thread's own code has not run yet.
  if (!threadInfo->myVirtual && isSampling(ourStatus)) {
    threadInfo->myLastCPUTimeNs = getCurrentThreadCPUTimeNs();
  }
}

int64_t CPUSampler::endingThreadClock(bool isVirtual) {
  return !isVirtual && isSampling(ourStatus) ? getCurrentThreadCPUTimeNs() : ThreadInfo::kNoCPUReading;
}

void CPUSampler::threadEnded(ThreadInfo* threadInfo, int64_t endCPUNs) {
  if (endCPUNs >= 0) {
    chargeEndingThread(threadInfo, endCPUNs);
  }
  // A virtual thread's samples are its carriers' (counted on them).
  if (!threadInfo->myVirtual && DebugSwitches::isDebug("sampling")) {
    // How many of the thread's samples were charged: a test that judges a
    // sampled split needs the number behind it.
    Logger::message(KString("sampled thread \"") + threadInfo->getThreadName() + "\": " +
                        KString(static_cast<long>(threadInfo->myChargedSamples)) + " charged, " +
                        KString(static_cast<long>(threadInfo->myOffCPUSamples)) + " off a CPU, " +
                        KString(static_cast<long>(threadInfo->myCarriedSamples)) + " carried",
                    nullptr);
  }
}

void CPUSampler::chargeFromNow(ThreadInfo* threadInfo) {
  threadInfo->myLastChargedFrame = 0;
  if (threadInfo->myVirtual || threadInfo->myNativeThreadID == 0 || isCarrier(*threadInfo)) {
    threadInfo->myLastCPUTimeNs = ThreadInfo::kNoCPUReading;
    return;
  }
  // A thread that has gone reads 0: it never runs again, so it is never
  // charged from this reading.
  threadInfo->myLastCPUTimeNs = SamplerClocks::now(threadInfo->myNativeThreadID).cpuNs;
}

void CPUSampler::chargeAllFromNow() {
  KSet<ThreadInfo*>::Iterator threads(&ourAllThreadInfos);
  while (threads.hasNext()) {
    chargeFromNow(threads.next());
  }
}

void CPUSampler::chargeEndingThread(ThreadInfo* threadInfo, int64_t endCPUNs) {
  if (!isSampling(ourStatus) || threadInfo->myVirtual || threadInfo->myDisabled || threadInfo->myCalibrationThread ||
      isCarrier(*threadInfo) || threadInfo->myLastCPUTimeNs == ThreadInfo::kNoCPUReading) {
    return;
  }
  // As if a pass found the thread where its last sample did: the interval
  // goes where that sample charged one. After a sample that carried it
  // (the thread stood off a CPU in native code, where it was stopped, not
  // where it ran), where it ran since is not known, and what was carried
  // waited for a capture in Java code that never comes.
  // A pass between the reading and ourLock has charged the interval: it
  // reads 0 or less here.
  const int64_t intervalNs = std::max<int64_t>(endCPUNs - threadInfo->myLastCPUTimeNs, 0);
  const int64_t carriedNs = SampleCharging::takeCarriedIntervals(threadInfo);
  threadInfo->myLastCPUTimeNs = endCPUNs;
  const int lastFrame = threadInfo->myLastChargedFrame;
  if (lastFrame > 0 && intervalNs > 0) {
    SampleCharging::chargeCPU(threadInfo, lastFrame, 0, intervalNs);
  }
  const int64_t unplacedNs = (lastFrame > 0 ? 0 : intervalNs) + carriedNs;
  if (unplacedNs > 0) {
    SampleCharging::chargeCPU(threadInfo, ourFrameStorage.getEndedBetweenSamplesFrame(), 0, unplacedNs);
  }
}
