#include "engines/SampleCharging.h"

#include <algorithm>
#include <atomic>

#include "engines/AgentEventWork.h"
#include "engines/CPUSampler.h"
#include "engines/KFrameStorage.h"
#include "engines/KMethod.h"
#include "engines/PassStack.h"
#include "engines/RowBooking.h"
#include "engines/SamplerClocks.h"
#include "engines/ThreadInfo.h"
#include "engines/YoungThreads.h"
#include "foundation/Globals.h"
#include "foundation/KSet.h"
#include "foundation/PlatformServices.h"

void SampleCharging::chargeSample(ThreadInfo* clock, ThreadInfo* rows, int frame, int64_t wallDeltaNs, int64_t nowNs,
                                  int64_t carriedNs, int64_t spacingNs) {
  const int64_t lastNs = clock->myLastCPUTimeNs;
  const int64_t intervalNs = lastNs == ThreadInfo::kNoCPUReading ? 0 : nowNs - lastNs;
  clock->myLastCPUTimeNs = nowNs;
  if (clock != rows) {
    // A virtual thread's stack read on its carrier: the carrier's interval
    // is the virtual thread's, whose samples are not the carrier's own.
    bookCPU(rows, frame, wallDeltaNs, intervalNs + carriedNs);
    return;
  }
  const int previousFrame = clock->myLastChargedFrame;
  const int64_t previousSpacingNs = clock->myLastSampleSpacingNs;
  clock->myLastChargedFrame = frame;  // a carrier's own interval too: its end is not charged
  clock->myLastSampleSpacingNs = spacingNs;
  // The sample found the thread running, and stands for the CPU since the
  // previous sample that did (what that sample closed, carried or not):
  // its weight among the thread's running samples (RunningSamples.h).
  const bool standsForCPU = frame > 0 && (ourFrameStorage.getMethodFlags(frame) & kMethodWait) == 0;
  if (clock->myYoungUntilNs != 0) {
    // A young thread's look is booked with its others when its youth ends:
    // the CPU it closed, and what was carried, is in the CPU they share.
    if (standsForCPU) {
      YoungThreads::foundRunning(clock, frame, wallDeltaNs, nowNs);
    }
    return;
  }
  if (standsForCPU) {
    clock->myRunningSamples.add(frame, intervalNs + carriedNs);
  }
  // The interval since the previous sample was spent somewhere between the
  // two places the samples found: each sample stands for the stretch
  // around it, as far as half the spacing of the schedule that took it on
  // either side, so the interval is shared between the two frames in
  // proportion to those spacings (halves when one schedule took both). A
  // sample stands for no CPU in a wait method, where the thread idles: its
  // share goes to the other frame. Charged whole to the later frame, every
  // change of method booked the stretch before it on the method that came
  // after: a thread that ran 30 ms in one method and 15 in the next read
  // 1.35 for 2. The shares add up to the interval, and for a thread that
  // stays in one frame they are the charge of the interval whole. What was
  // carried (CPU before the thread stopped in native code, where no sample
  // placed it) is not shared: it goes to the Java code this sample found,
  // as ever.
  const bool previousStands = previousFrame > 0 && previousFrame != frame && previousSpacingNs > 0 &&
                              spacingNs > 0 && (ourFrameStorage.getMethodFlags(previousFrame) & kMethodWait) == 0;
  if (!previousStands) {
    bookCPU(rows, frame, wallDeltaNs, intervalNs + carriedNs);
    return;
  }
  if ((ourFrameStorage.getMethodFlags(frame) & kMethodWait) != 0) {
    bookCPU(rows, previousFrame, wallDeltaNs, intervalNs);
    return;
  }
  const double previousShare =
      static_cast<double>(previousSpacingNs) / static_cast<double>(previousSpacingNs + spacingNs);
  const int64_t previousCPUNs = static_cast<int64_t>(static_cast<double>(intervalNs) * previousShare);
  const int64_t previousWallNs = static_cast<int64_t>(static_cast<double>(wallDeltaNs) * previousShare);
  bookCPU(rows, previousFrame, previousWallNs, previousCPUNs);
  bookCPU(rows, frame, wallDeltaNs - previousWallNs, intervalNs - previousCPUNs + carriedNs);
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
                                 int64_t wallDeltaNs, int64_t spacingNs, const int64_t* ownClockNs) {
  // A thread of its own clock with no Java frame stands in its start or
  // its end (waiting for ourLock in the agent's handler, mostly), where
  // none of its CPU since its last sample went: no sample, the interval
  // waits for the next one or for its end.
  if (clock == owner && stack.outsideJava()) {
    return;
  }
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
  // meant to show such waits. A thread of its own clock that ran since its
  // last sample and has not waited since it was last known to (its count
  // of its own waits has not moved) was preempted in the native call,
  // running it: it is charged there, as one found on a CPU is (a thread
  // that runs many short native calls, a clock reading in a loop, is
  // preempted in one of them as often as not). A kept stack's thread has
  // not run since it was captured: nothing of that.
  const bool preempted = clock == owner && stack.captured() != nullptr && nowNs != clock->myLastCPUTimeNs;
  if (!running && inNativeCode && owner != ourOldestDeadThreads && (stack.isCut() || !stack.hasWallTimeMethod(jni)) &&
      !(preempted && SamplerClocks::onlyPreemptedSince(clock))) {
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
    chargeSample(clock, owner, frame, wallDeltaNs, nowNs, carriedNs, spacingNs);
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
                               getThreadCPUTimeNs(threadInfo->myNativeThreadID), 0, 0);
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

void CPUSampler::chargeFromNow(ThreadInfo* threadInfo) {
  // A pass taking its quiet threads' stacks without the lock charges this
  // thread nothing from what it read before now (SamplerPass.cpp).
  threadInfo->myCaptureIndex = -1;
  threadInfo->myKeptStackPass = 0;
  threadInfo->myLastChargedFrame = 0;
  threadInfo->myLastSampleSpacingNs = 0;
  threadInfo->myRunningSamples.clear();
  if (threadInfo->myVirtual || threadInfo->myNativeThreadID == 0 || isCarrier(*threadInfo)) {
    threadInfo->myLastCPUTimeNs = ThreadInfo::kNoCPUReading;
    return;
  }
  // A thread that has gone reads 0: it never runs again, so it is never
  // charged from this reading.
  threadInfo->myLastCPUTimeNs = SamplerClocks::now(threadInfo->myNativeThreadID).cpuNs;
  threadInfo->myYoungFromCPUNs = threadInfo->myLastCPUTimeNs;
  YoungThreads::forgetLooks(threadInfo);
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
  if (threadInfo->myYoungUntilNs != 0) {
    // Its looks share all it used up to its end.
    YoungThreads::endYouth(threadInfo, endCPUNs);
  }
  // As if a pass found the thread where its last sample did: the interval
  // goes where that sample charged one. After a sample that carried it
  // (the thread stood off a CPU in native code, where it was stopped, not
  // where it ran), where it ran since is not known, and what was carried
  // waited for a capture in Java code that never comes: that CPU, used
  // where no sample placed it, goes where the thread's samples found it
  // running, in proportion (RunningSamples::book); only a thread that no
  // sample ever found running leaves it to the frame that says so.
  // A pass between the reading and ourLock has charged the interval: it
  // reads 0 or less here.
  const int64_t intervalNs = std::max<int64_t>(endCPUNs - threadInfo->myLastCPUTimeNs, 0);
  const int64_t carriedNs = SampleCharging::takeCarriedIntervals(threadInfo);
  threadInfo->myLastCPUTimeNs = endCPUNs;
  const int lastFrame = threadInfo->myLastChargedFrame;
  if (lastFrame > 0 && intervalNs > 0) {
    bookCPU(threadInfo, lastFrame, 0, intervalNs);
  }
  const int64_t unplacedNs = (lastFrame > 0 ? 0 : intervalNs) + carriedNs;
  if (unplacedNs <= 0) {
    return;
  }
  if (!threadInfo->myRunningSamples.empty()) {
    threadInfo->myRunningSamples.book(threadInfo, unplacedNs);
  } else {
    bookCPU(threadInfo, ourFrameStorage.getEndedBetweenSamplesFrame(), 0, unplacedNs);
  }
}
