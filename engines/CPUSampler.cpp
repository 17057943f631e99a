#include "engines/CPUSampler.h"

#include <atomic>

#include "database/DB.h"
#include "database/DBRecords.h"
#include "engines/KFrameStorage.h"
#include "engines/KMethod.h"
#include "engines/ThreadInfo.h"
#include "foundation/Globals.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KAssert.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

namespace {

// Handed over once at start-up; tests change it between passes.
std::atomic<int> ourSamplingPeriodMs(CPUSampler::kDefaultSamplingPeriodMs);

int methodFlagsOfFrame(int frame) {
  return ourDB->methodTable->getRecord(ourFrameStorage.getMethodIndex(frame))->flags;
}

// The result of one GetAllStackTraces: the thread references go back to
// JNI and the array to JVMTI when the scope ends, on every path.
class AllStackTraces {
 public:
  explicit AllStackTraces(JNIEnv* jni) : myJNI(jni), myStacks(nullptr), myCount(0) {}
  ~AllStackTraces() {
    if (myStacks == nullptr) {
      return;
    }
    for (int i = 0; i < myCount; i++) {
      if (myStacks[i].thread != nullptr) {
        myJNI->DeleteLocalRef(myStacks[i].thread);
      }
    }
    deallocate(myStacks);
  }
  AllStackTraces(const AllStackTraces&) = delete;
  AllStackTraces& operator=(const AllStackTraces&) = delete;

  // JVMTI_ERROR_WRONG_PHASE (the VM not live yet, or shutting down) is
  // answered with false; any other error is fatal.
  bool capture() {
    jvmtiError error = ourJVMTI->GetAllStackTraces(CPUSampler::kMaxFramesPerThread, &myStacks, &myCount);
    if (error == JVMTI_ERROR_WRONG_PHASE) {
      myStacks = nullptr;
      myCount = 0;
      return false;
    }
    check_JVMTI_error(error);
    return true;
  }

  const jvmtiStackInfo* stacks() const { return myStacks; }
  int count() const { return myCount; }

 private:
  JNIEnv* myJNI;
  jvmtiStackInfo* myStacks;
  jint myCount;
};

bool isSampling(jlong status) {
  return (status & CPU_TIMES_BIT) != 0 && (status & CPU_COUNTS_BIT) == 0;
}

// A timed wait on the sampler's raw monitor. An interrupt (someone called
// Thread.interrupt on the agent thread) only ends the wait early.
void waitOnSamplerLock(jlong ms) {
  jvmtiError error = ourJVMTI->RawMonitorWait(ourJVMTISamplerLock, ms);
  if (error != JVMTI_ERROR_INTERRUPT) {
    check_JVMTI_error(error);
  }
}

}  // namespace

int CPUSampler::innermostProfiledFrame(int frame) {
  while (frame > 0 && (methodFlagsOfFrame(frame) & kMethodAgentCallback) != 0) {
    frame = ourFrameStorage.getParent(frame);
  }
  return frame > 0 ? frame : 0;
}

int CPUSampler::samplingPeriodMs() {
  const int periodMs = ourSamplingPeriodMs.load(std::memory_order_relaxed);
  return periodMs > 0 ? periodMs : 1;
}

void CPUSampler::setSamplingPeriodMs(int periodMs) { ourSamplingPeriodMs.store(periodMs, std::memory_order_relaxed); }

void doThreadSample(ThreadInfo* threadInfo, int frame, int64_t wallDeltaNs) {
  const int64_t now = getThreadCPUTimeNs(threadInfo->myNativeThreadID);
  const int64_t cpuDelta = threadInfo->myLastCPUTimeNs == 0 ? 0 : now - threadInfo->myLastCPUTimeNs;
  threadInfo->myLastCPUTimeNs = now;
  if (frame == 0 || (methodFlagsOfFrame(frame) & kMethodWait) != 0) {
    return;
  }
  const int64_t maxDelta = wallDeltaNs > cpuDelta ? wallDeltaNs : cpuDelta;
  int64_t delta = cpuDelta;
  const int stamp = ourDB->myCurrentStamp;
  for (int f = frame; f != 0; f = ourFrameStorage.getParent(f)) {
    if ((methodFlagsOfFrame(f) & kMethodWallTime) != 0) {
      threadInfo->myNeedsWallTimeCorrection = true;
      delta = maxDelta;
    }
    CPUProfilingRecord* record = threadInfo->getCPUProfilingRecord(f, true);
    if (record == nullptr) {
      continue;  // no TFI left for this frame (logged); its callers still count
    }
    if (delta >= 1 && delta < CPUSampler::kMaxDeltaNs) {
      record->time += delta;
      record->stamp = stamp;
    }
  }
}

void CPUSampler::sampleStacks(JNIEnv* jni, const jvmtiStackInfo* stacks, int count, int64_t wallDeltaNs,
                              ThreadInfoLookup lookup) {
  for (int i = 0; i < count; i++) {
    const jvmtiStackInfo& stack = stacks[i];
    if ((stack.state & JVMTI_THREAD_STATE_ALIVE) == 0) {
      continue;
    }
    ThreadInfo* threadInfo = lookup(stack.thread);
    if (threadInfo == nullptr || threadInfo->myDisabled) {
      continue;
    }
    const int frame = innermostProfiledFrame(ourFrameStorage.fillCurrentFrameJVMTIFromStackInfo(jni, stack, nullptr));
    if (frame > 0) {
      doThreadSample(threadInfo, frame, wallDeltaNs);
    }
  }
}

void CPUSampler::samplingPass(JNIEnv* jni, int64_t wallDeltaNs) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (!isSampling(ourStatus)) {
    return;
  }
  // The sampler never returns to Java, so nothing would ever free the
  // references a pass makes (threads, declaring classes) but this frame.
  JNILocalFrame localFrame(jni, JNILocalFrame::kSpare);
  AllStackTraces traces(jni);
  if (!traces.capture()) {
    return;
  }
  localFrame.ensure(traces.count());
  sampleStacks(jni, traces.stacks(), traces.count(), wallDeltaNs, getThreadInfoJVMTI);
}

void JNICALL sampler_thread_entry(jvmtiEnv* jvmti, JNIEnv* jni, void* /*arg*/) {
  KASSERT(jvmti == ourJVMTI);
  KASSERT(ourJVMTISamplerLock != nullptr);
  check_JVMTI_error(ourJVMTI->RawMonitorEnter(ourJVMTISamplerLock));
  for (;;) {
    if ((ourStatus & CPU_TIMES_BIT) == 0) {
      waitOnSamplerLock(CPUSampler::kIdlePollMs);
      continue;
    }
    // The wall time of a sample is the measured length of the wait; the
    // time spent sampling is not part of it.
    const int64_t t0 = getTimeNs();
    waitOnSamplerLock(CPUSampler::samplingPeriodMs());
    const int64_t t1 = getTimeNs();
    CPUSampler::samplingPass(jni, t1 - t0);
  }
}

void sampleThreadStatesJVMTI(JNIEnv* jni, bool enabled, int* op_startIndex, int* op_threadCount) {
  KASSERT(ourJVMTI != nullptr);
  KASSERT(op_startIndex != nullptr);
  KASSERT(op_threadCount != nullptr);
  IndexPool& pool = ourDB->threadStateTable->getIndexPool();
  *op_startIndex = pool.peekNextIndex();
  *op_threadCount = 0;
  if (!enabled) {
    *op_threadCount = -1;
    return;
  }
  JNILocalFrame localFrame(jni, JNILocalFrame::kSpare);
  AllStackTraces traces(jni);
  if (!traces.capture()) {
    return;
  }
  localFrame.ensure(traces.count());
  const int stamp = ourDB->myCurrentStamp;
  for (int i = 0; i < traces.count(); i++) {
    const jvmtiStackInfo& stack = traces.stacks()[i];
    if ((stack.state & JVMTI_THREAD_STATE_ALIVE) == 0) {
      continue;
    }
    ThreadInfo* threadInfo = getThreadInfoJVMTI(stack.thread);
    if (threadInfo == nullptr || threadInfo->myDisabled) {
      continue;
    }
    const int frame =
        CPUSampler::innermostProfiledFrame(ourFrameStorage.fillCurrentFrameJVMTIFromStackInfo(jni, stack, nullptr));
    const int index = pool.nextIndex();
    if (index < 0) {
      return;  // row ids exhausted: the sample holds the rows written so far
    }
    ThreadStateRecord* record = ourDB->threadStateTable->getRecord(index);
    record->trn = threadInfo->myTRN;
    record->frame = frame;
    record->state = stack.state;
    record->cpuTimeNs = getThreadCPUTimeNs(threadInfo->myNativeThreadID);
    record->stamp = stamp;
    (*op_threadCount)++;
  }
}
