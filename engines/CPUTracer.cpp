#include "engines/CPUTracer.h"

#include <jvmti.h>

#include "database/DB.h"
#include "database/DBRecords.h"
#include "engines/KFrameStorage.h"
#include "engines/KMethod.h"
#include "engines/ProfilingSettings.h"
#include "engines/ThreadInfo.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KAssert.h"
#include "foundation/KLock.h"
#include "foundation/PlatformServices.h"

namespace {

constexpr int kRootFrame = 0;
constexpr int kNoFrame = -1;

const CPUTracer::Clocks kPlatformClocks = {getTimeNs, getCurrentThreadCPUTimeNs, getThreadCPUTimeNs};
CPUTracer::Clocks ourClocks = kPlatformClocks;

bool ourHandleBadTimes = false;

bool vmAllowsTracing();
CPUTracer::TracingAllowedQuery ourTracingAllowedQuery = vmAllowsTracing;

bool tracingOn() {
  return (ourStatus.load(std::memory_order_relaxed) & CPU_COUNTS_BIT) != 0;
}

int methodFlags(int methodIndex) {
  return ourDB->methodTable->getRecord(methodIndex)->flags;
}

bool isWallTime(int methodIndex) {
  return (methodFlags(methodIndex) & kMethodWallTime) != 0;
}

// The owner thread's deferred emptying of its filtered-call stack.
void takeFilteredStackReset(ThreadInfo* info) {
  if (info->myFilteredStackResetRequested.load(std::memory_order_acquire) &&
      info->myFilteredStackResetRequested.exchange(false, std::memory_order_acq_rel)) {
    info->myFilteredStack.clear();
  }
}

// The two readings every close or reopen of a whole path starts from.
struct PathClocks {
  int64_t cpuNs;
  int64_t wallNs;
};

// A reading of an OS thread's clock plus the offset; -1 (a failed reading)
// stays -1.
int64_t offsetClock(int64_t rawNs, int64_t offsetNs) {
  return rawNs < 0 ? -1 : rawNs + offsetNs;
}

// The CPU clock the tracer keeps for a thread (see ThreadInfo::myCPUOffsetNs).
// An unmounted virtual thread's stands still: the VM sends a thread's last
// unmount before its end event, which still runs on the thread. From
// another thread, a carrier carrying a virtual thread stopped its own at
// the mount.
int64_t threadCPUNs(const ThreadInfo* info, bool isCurrentThread) {
  const int64_t offsetNs = info->myCPUOffsetNs.load(std::memory_order_relaxed);
  if (info->myVirtual) {
    const int64_t carrier = info->myCarrierNativeID.load(std::memory_order_relaxed);
    if (carrier == 0) {
      return offsetNs;
    }
    return offsetClock(isCurrentThread ? ourClocks.currentThreadCPUNs() : ourClocks.threadCPUNs(carrier), offsetNs);
  }
  if (isCurrentThread) {
    return offsetClock(ourClocks.currentThreadCPUNs(), offsetNs);
  }
  const int64_t mountNs = info->myMountStartNs.load(std::memory_order_relaxed);
  return offsetClock(mountNs >= 0 ? mountNs : ourClocks.threadCPUNs(info->myNativeThreadID), offsetNs);
}

PathClocks readPathClocks(const ThreadInfo* info, bool isCurrentThread) {
  PathClocks clocks;
  clocks.cpuNs = threadCPUNs(info, isCurrentThread);
  clocks.wallNs = ourClocks.wallNs();
  return clocks;
}

// A child charged more than its parent cannot happen with sound clocks;
// when it did, the thread's times are corrected against wall time.
bool childrenExceedParent(ThreadInfo* info, int parent) {
  if (parent <= kRootFrame) {
    return false;
  }
  int64_t childSum = 0;
  for (int child = ourFrameStorage.getFirstChild(parent); child > 0; child = ourFrameStorage.getNextSibling(child)) {
    CPUProfilingRecord* record = info->getCPUProfilingRecord(child, false);
    if (record != nullptr) {
      childSum += record->time;
    }
  }
  CPUProfilingRecord* parentRecord = info->getCPUProfilingRecord(parent, false);
  return parentRecord != nullptr && childSum > parentRecord->time;
}

// Whether the call being entered, rebuilt from the real stack into frame,
// has that frame of its own: not when it is a filtered call made directly
// from a filtered one, which tracing folds into its caller's frame.
// filteredStack is the rebuilt one, the entered call on top.
bool entersOwnFrame(const KVector<bool>& filteredStack, int frame, int methodIndex) {
  const int size = filteredStack.size();
  if (size == 0 || ourFrameStorage.getMethodIndex(frame) != methodIndex) {
    return false;
  }
  return !(filteredStack.get(size - 1) && size >= 2 && filteredStack.get(size - 2));
}

// A call's booked time: its calibrated elapsed time, but never less than
// what its own traced callees were booked meanwhile. The calibration is one
// cost per traced call; where a callee's share of it differs from the
// caller's (a cheap callee clamped at 0, a wall-time callee of a CPU-time
// caller), the plain difference would leave the caller below its callees.
int64_t bookedTime(int64_t deltaNs, int64_t childrenNs) {
  return deltaNs < childrenNs ? childrenNs : deltaNs;
}

// Entry under ourLock, tracing on.
void enterLocked(JNIEnv* jni, ThreadInfo* info, int methodIndex) {
  int frame;
  if (info->myCurrentFrame == kNoFrame) {
    // Rebuilt from the real stack, the entered call included; every call of
    // the path opens now. The counter does not move: no call is nested yet.
    frame = ourFrameStorage.fillCurrentFrameJVMTI(jni, &info->myFilteredStack, !info->myVirtual);
    if (frame <= kRootFrame) {
      // The stack could not be read or holds nothing we record: stay unknown.
      return;
    }
    info->myEntryTimesNs.clear();
    info->myEntryCounts.clear();
    info->myEntryChildTimesNs.clear();
    info->myCurrentFrame = frame;
    CPUTracer::restoreStackTrace(info, true);
    if (!entersOwnFrame(info->myFilteredStack, frame, methodIndex)) {
      // Every call of the rebuilt path was counted when it was entered; this
      // one has no frame of its own, and counting the frame it shares would
      // count its filtered caller once more at each exception caught inside.
      return;
    }
  } else {
    frame = ourFrameStorage.getChild(info->myCurrentFrame, methodIndex);
    KASSERT_TEXT(frame > kRootFrame, "frame");
    info->myEntryTimesNs.add(CPUTracer::getMethodTimeNs(info, methodIndex));
    info->myEntryCounts.add(static_cast<int64_t>(info->myInvocationCounter));
    info->myEntryChildTimesNs.add(0);
    info->myInvocationCounter++;
    info->myCurrentFrame = frame;
  }
  CPUProfilingRecord* record = info->getCPUProfilingRecord(frame, true);
  if (record != nullptr) {
    record->count++;
    record->stamp = ourDB->myCurrentStamp;
  }
}

// Exit under ourLock, tracing on, the thread in step.
void exitLocked(ThreadInfo* info, int methodIndex) {
  const int frame = info->myCurrentFrame;
  if (ourFrameStorage.getMethodIndex(frame) != methodIndex || info->myEntryTimesNs.empty() ||
      info->myEntryCounts.empty() || info->myEntryChildTimesNs.empty()) {
    // Out of step with the real stack (an exit the tracer never saw enter,
    // an unwinding it missed): book what is open and start again from the
    // real stack at the next entry.
    CPUTracer::forgetOpenCalls(info, true);
    return;
  }
  const int64_t nowNs = CPUTracer::getMethodTimeNs(info, methodIndex);
  const int64_t entryNs = info->myEntryTimesNs.removeLast();
  const uint64_t entryCount = static_cast<uint64_t>(info->myEntryCounts.removeLast());
  const int64_t childrenNs = info->myEntryChildTimesNs.removeLast();
  info->myCurrentFrame = ourFrameStorage.getParent(frame);
  CPUProfilingRecord* record = info->getCPUProfilingRecord(frame, true);
  if (record != nullptr) {
    const int64_t booked = bookedTime(
        CPUTracer::getTimeDeltaNs(nowNs, entryNs, static_cast<int64_t>(info->myInvocationCounter - entryCount)),
        childrenNs);
    record->time += booked;
    record->stamp = ourDB->myCurrentStamp;
    if (!info->myEntryChildTimesNs.empty()) {
      info->myEntryChildTimesNs.getLast() += booked;
    }
  }
  if (ourHandleBadTimes || isWallTime(methodIndex)) {
    info->myNeedsWallTimeCorrection = true;
  }
}

bool vmAllowsTracing() {
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  if (ourJVMTI == nullptr || ourJVMTI->GetPhase(&phase) != JVMTI_ERROR_NONE || phase != JVMTI_PHASE_LIVE) {
    return false;
  }
  if (!ourVMDeathCalled) {
    return true;
  }
  // The VM is dying: the thread's open calls are booked and never reopened.
  ThreadInfo* info = getThreadInfoJVMTI(nullptr);
  if (info != nullptr) {
    CPUTracer::forgetOpenCalls(info, true);
  }
  return false;
}

}  // namespace

void CPUTracer::setClocks(const Clocks& clocks) {
  ourClocks = clocks;
}

void CPUTracer::resetClocks() {
  ourClocks = kPlatformClocks;
}

void CPUTracer::setHandleBadTimes(bool handleBadTimes) {
  ourHandleBadTimes = handleBadTimes;
}

void CPUTracer::setTracingAllowedQuery(TracingAllowedQuery query) {
  ourTracingAllowedQuery = query != nullptr ? query : vmAllowsTracing;
}

bool isTracingAllowed() {
  return ourTracingAllowedQuery();
}

bool CPUTracer::isTraced(const ThreadInfo* info) {
  if (info == nullptr) {
    return false;
  }
  return ourCalibration == -1 ? info->myCalibrationThread : !info->myDisabled;
}

int64_t CPUTracer::getMethodTimeNs(const ThreadInfo* info, int methodIndex) {
  return isWallTime(methodIndex) ? ourClocks.wallNs() : threadCPUNs(info, true);
}

void CPUTracer::virtualThreadMounted(ThreadInfo* vthread, ThreadInfo* carrier) {
  // The VM sends the first mount event after the start event, which has
  // already followed that mount.
  if (!tracingOn() || vthread->myCarrierNativeID.load(std::memory_order_relaxed) != 0) {
    return;
  }
  const int64_t nowNs = ourClocks.currentThreadCPUNs();
  if (nowNs < 0) {
    return;
  }
  // From here the virtual thread's clock is its CPU time so far plus what
  // the carrier's clock gains.
  vthread->myCPUOffsetNs.store(vthread->myCPUOffsetNs.load(std::memory_order_relaxed) - nowNs,
                               std::memory_order_relaxed);
  vthread->myCarrierNativeID.store(carrier != nullptr ? carrier->myNativeThreadID : getCurrentThreadNativeID(),
                                   std::memory_order_relaxed);
  if (carrier != nullptr) {
    carrier->myMountStartNs.store(nowNs, std::memory_order_relaxed);
  }
}

void CPUTracer::virtualThreadUnmounting(ThreadInfo* vthread, ThreadInfo* carrier) {
  const bool mounted = vthread->myCarrierNativeID.load(std::memory_order_relaxed) != 0;
  const int64_t mountNs = carrier != nullptr ? carrier->myMountStartNs.load(std::memory_order_relaxed) : -1;
  if (!mounted && mountNs < 0) {
    return;
  }
  const int64_t nowNs = ourClocks.currentThreadCPUNs();
  if (mounted) {
    vthread->myCarrierNativeID.store(0, std::memory_order_relaxed);
    if (nowNs >= 0) {
      vthread->myCPUOffsetNs.store(vthread->myCPUOffsetNs.load(std::memory_order_relaxed) + nowNs,
                                   std::memory_order_relaxed);
    }
  }
  if (mountNs >= 0) {
    carrier->myMountStartNs.store(-1, std::memory_order_relaxed);
    if (nowNs >= mountNs) {
      carrier->myCPUOffsetNs.store(carrier->myCPUOffsetNs.load(std::memory_order_relaxed) - (nowNs - mountNs),
                                   std::memory_order_relaxed);
    }
  }
}

void CPUTracer::forgetMounts() {
  forEachLiveThreadInfo([](ThreadInfo* info) {
    const int64_t carrier = info->myCarrierNativeID.load(std::memory_order_relaxed);
    if (carrier != 0) {
      // Its clock stands where it is now, as at an unmount.
      const int64_t nowNs = ourClocks.threadCPUNs(carrier);
      info->myCarrierNativeID.store(0, std::memory_order_relaxed);
      if (nowNs >= 0) {
        info->myCPUOffsetNs.store(info->myCPUOffsetNs.load(std::memory_order_relaxed) + nowNs,
                                  std::memory_order_relaxed);
      }
    }
    const int64_t mountNs = info->myMountStartNs.load(std::memory_order_relaxed);
    if (mountNs >= 0) {
      const int64_t nowNs = ourClocks.threadCPUNs(info->myNativeThreadID);
      info->myMountStartNs.store(-1, std::memory_order_relaxed);
      if (nowNs >= mountNs) {
        info->myCPUOffsetNs.store(info->myCPUOffsetNs.load(std::memory_order_relaxed) - (nowNs - mountNs),
                                  std::memory_order_relaxed);
      }
    }
  });
}

int64_t CPUTracer::getTimeDeltaNs(int64_t exitNs, int64_t entryNs, int64_t nested) {
  if (exitNs < 0 || entryNs < 0) {
    return 0;
  }
  int64_t delta = exitNs - entryNs;
  const int64_t calibration = ourCalibration;
  if (nested > 0 && calibration > 0) {
    delta -= calibration * nested;
  }
  return delta < 0 ? 0 : delta;
}

void CPUTracer::methodEntry(JNIEnv* jni, ThreadInfo* info, int methodIndex) {
  if (!isTraced(info)) {
    return;
  }
  takeFilteredStackReset(info);
  const bool filtered = (methodFlags(methodIndex) & kMethodFiltered) != 0;
  KVector<bool>& filteredStack = info->myFilteredStack;
  if (filtered && !filteredStack.empty() && filteredStack.getLast()) {
    filteredStack.add(true);
    return;
  }
  filteredStack.add(filtered);

  LockHolder holder(&ourLock, LOCK_PLACE);
  if (tracingOn() && isTracingAllowed()) {
    enterLocked(jni, info, methodIndex);
  }
}

void CPUTracer::methodExit(ThreadInfo* info, int methodIndex) {
  if (!isTraced(info)) {
    return;
  }
  takeFilteredStackReset(info);
  KVector<bool>& filteredStack = info->myFilteredStack;
  if (filteredStack.empty()) {
    return;  // entered before tracing, or before the thread was known
  }
  const bool filtered = filteredStack.removeLast();
  if (filtered && !filteredStack.empty() && filteredStack.getLast()) {
    return;  // not recorded at its entry
  }

  LockHolder holder(&ourLock, LOCK_PLACE);
  if (tracingOn() && isTracingAllowed() && info->myCurrentFrame != kNoFrame) {
    exitLocked(info, methodIndex);
  }
}

void CPUTracer::resetStackTrace(ThreadInfo* info, bool isCurrentThread) {
  KASSERT(info != nullptr);
  if (!tracingOn() || info->myCurrentFrame == kNoFrame) {
    return;
  }
  const PathClocks now = readPathClocks(info, isCurrentThread);
  const uint64_t counterNow = info->myInvocationCounter;
  const int start = info->myCurrentFrame;
  KVector<int64_t>& times = info->myEntryTimesNs;
  KVector<int64_t>& counts = info->myEntryCounts;
  KVector<int64_t>& children = info->myEntryChildTimesNs;
  // Innermost first: what a call books here is booked inside its caller.
  int64_t innerNs = 0;
  for (int frame = start; frame > kRootFrame; frame = ourFrameStorage.getParent(frame)) {
    if (times.empty() || counts.empty() || children.empty()) {
      break;  // a path rebuilt with fewer open calls than frames: nothing more to book
    }
    const int method = ourFrameStorage.getMethodIndex(frame);
    const bool wallTime = isWallTime(method);
    const int64_t entryNs = times.removeLast();
    const uint64_t entryCount = static_cast<uint64_t>(counts.removeLast());
    const int64_t childrenNs = children.removeLast() + innerNs;
    innerNs = 0;
    CPUProfilingRecord* record = info->getCPUProfilingRecord(frame, true);
    if (record != nullptr) {
      innerNs = bookedTime(getTimeDeltaNs(wallTime ? now.wallNs : now.cpuNs, entryNs,
                                          static_cast<int64_t>(counterNow - entryCount)),
                           childrenNs);
      record->time += innerNs;
      record->stamp = ourDB->myCurrentStamp;
    }
    if (wallTime) {
      info->myNeedsWallTimeCorrection = true;
    }
  }
  times.clear();
  counts.clear();
  children.clear();
  if (ourHandleBadTimes) {
    info->myNeedsWallTimeCorrection = true;
  }
  if (!info->myNeedsWallTimeCorrection && childrenExceedParent(info, ourFrameStorage.getParent(start))) {
    info->myNeedsWallTimeCorrection = true;
  }
}

void CPUTracer::restoreStackTrace(ThreadInfo* info, bool isCurrentThread) {
  KASSERT(info != nullptr);
  if (info->myCurrentFrame == kNoFrame) {
    return;
  }
  KVector<int64_t>& times = info->myEntryTimesNs;
  KVector<int64_t>& counts = info->myEntryCounts;
  KVector<int64_t>& children = info->myEntryChildTimesNs;
  times.clear();
  counts.clear();
  children.clear();
  const PathClocks now = readPathClocks(info, isCurrentThread);
  const int64_t counterNow = static_cast<int64_t>(info->myInvocationCounter);
  for (int frame = info->myCurrentFrame; frame > kRootFrame; frame = ourFrameStorage.getParent(frame)) {
    times.add(isWallTime(ourFrameStorage.getMethodIndex(frame)) ? now.wallNs : now.cpuNs);
    counts.add(counterNow);
    children.add(0);
  }
  // Walked innermost first; entries leave the innermost on top.
  times.reverse();
}

void CPUTracer::resetStackTraceForAllThreads() {
  forEachLiveThreadInfo([](ThreadInfo* info) { resetStackTrace(info, false); });
}

void CPUTracer::restoreStackTraceForAllThreads() {
  forEachLiveThreadInfo([](ThreadInfo* info) { restoreStackTrace(info, false); });
}

void CPUTracer::requestFilteredStackReset(ThreadInfo* info, bool isCurrentThread) {
  if (isCurrentThread) {
    info->myFilteredStackResetRequested.store(false, std::memory_order_relaxed);
    info->myFilteredStack.clear();
  } else {
    info->myFilteredStackResetRequested.store(true, std::memory_order_release);
  }
}

void CPUTracer::forgetOpenCalls(ThreadInfo* info, bool isCurrentThread) {
  resetStackTrace(info, isCurrentThread);
  info->myCurrentFrame = kNoFrame;
  info->myEntryTimesNs.clear();
  info->myEntryCounts.clear();
  info->myEntryChildTimesNs.clear();
  requestFilteredStackReset(info, isCurrentThread);
}

void CPUTracer::forgetOpenCallsOfAllThreads() {
  forEachLiveThreadInfo([](ThreadInfo* info) { forgetOpenCalls(info, false); });
}

AgentWorkOnThread::AgentWorkOnThread(ThreadInfo* info) : myInfo(nullptr), myCPUStartNs(-1), myWallStartNs(-1) {
  if (info == nullptr || !tracingOn() || !CPUTracer::isTraced(info) || info->myCurrentFrame == kNoFrame ||
      info->myEntryTimesNs.empty()) {
    return;
  }
  myInfo = info;
  myCPUStartNs = ourClocks.currentThreadCPUNs();
  myWallStartNs = ourClocks.wallNs();
}

AgentWorkOnThread::~AgentWorkOnThread() {
  if (myInfo == nullptr || myInfo->myCurrentFrame == kNoFrame) {
    return;
  }
  // What the readings cannot see of the work costs about one traced call.
  myInfo->myInvocationCounter++;
  const int64_t cpuNow = ourClocks.currentThreadCPUNs();
  const int64_t wallNow = ourClocks.wallNs();
  const int64_t cpuSpent = myCPUStartNs >= 0 && cpuNow >= myCPUStartNs ? cpuNow - myCPUStartNs : 0;
  const int64_t wallSpent = myWallStartNs >= 0 && wallNow >= myWallStartNs ? wallNow - myWallStartNs : 0;
  // Innermost on top, as entries leave it; a path rebuilt with fewer open
  // calls than frames ends the walk early, as at booking.
  KVector<int64_t>& times = myInfo->myEntryTimesNs;
  int i = times.size() - 1;
  for (int frame = myInfo->myCurrentFrame; frame > kRootFrame && i >= 0; frame = ourFrameStorage.getParent(frame)) {
    int64_t& entryNs = times.get(i--);
    if (entryNs >= 0) {  // a failed reading stays failed
      entryNs += isWallTime(ourFrameStorage.getMethodIndex(frame)) ? wallSpent : cpuSpent;
    }
  }
}
