#include "engines/CPUSampler.h"

#include <atomic>

#include "database/DB.h"
#include "database/DBRecords.h"
#include "engines/ClassLoadingProbe.h"
#include "engines/KFrameStorage.h"
#include "engines/KMethod.h"
#include "engines/ThreadInfo.h"
#include "foundation/AgentThreadPacing.h"
#include "foundation/Globals.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KAssert.h"
#include "foundation/KLock.h"
#include "foundation/KSet.h"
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
  explicit AllStackTraces(JNIEnv* jni) : myJNI(jni), myCount(0) {}
  // The references first: they live in the array the holder then releases.
  ~AllStackTraces() {
    for (int i = 0; i < myCount; i++) {
      if (myStacks.get()[i].thread != nullptr) {
        myJNI->DeleteLocalRef(myStacks.get()[i].thread);
      }
    }
  }
  AllStackTraces(const AllStackTraces&) = delete;
  AllStackTraces& operator=(const AllStackTraces&) = delete;

  // JVMTI_ERROR_WRONG_PHASE (the VM not live yet, or shutting down) is
  // answered with false; any other error is fatal.
  bool capture(int maxFrames) {
    jvmtiError error = ourJVMTI->GetAllStackTraces(maxFrames, myStacks.receive(), &myCount);
    if (error == JVMTI_ERROR_WRONG_PHASE) {
      myStacks.forget();
      myCount = 0;
      return false;
    }
    check_JVMTI_error(error);
    return true;
  }

  const jvmtiStackInfo* stacks() const { return myStacks.get(); }
  int count() const { return myCount; }

 private:
  JNIEnv* myJNI;
  KJVMTIMemory<jvmtiStackInfo> myStacks;
  jint myCount;
};

bool isSampling(jlong status) {
  return (status & CPU_TIMES_BIT) != 0 && (status & CPU_COUNTS_BIT) == 0;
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

int CPUSampler::jitteredWaitMs(int periodMs, uint64_t* io_state) {
  // xorshift64: any non-zero state works, and the sampler thread owns it.
  uint64_t x = *io_state != 0 ? *io_state : 0x9E3779B97F4A7C15ULL;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  *io_state = x;
  const int low = periodMs - periodMs / 2;
  return low + static_cast<int>(x % static_cast<uint64_t>(periodMs + 1 - periodMs % 2));
}

namespace {

// Number of the current pass, 0 before the first; guarded by ourLock.
uint64_t ourPassNumber = 0;

// Where passes read threads' clocks; set only while no pass runs.
CPUSampler::ThreadClockSource ourThreadClocks = readThreadClocks;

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

// How many frames the pass's capture asks for. During the capture's
// safepoint the VM sets aside room for that many frames for every thread,
// and the whole application stands still for as long as that takes: with 50
// threads, asking for 10000 frames holds it about twice as long as asking
// for 64. So the capture asks for what the deepest stack needs, doubling when
// a stack fills the room (that stack is cut; its thread is sampled at the
// next pass) and halving when the stacks used at most a quarter of it for
// kShrinkPasses passes. Guarded by ourLock.
class CaptureDepth {
 public:
  static constexpr int kShrinkPasses = 500;

  int frames() const { return myFrames; }

  // Whether the capture may have cut this stack (it filled the room and
  // the room could have been larger).
  bool isCut(const jvmtiStackInfo& stack) const {
    return stack.frame_count >= myFrames && myFrames < CPUSampler::kMaxFramesPerThread;
  }

  void afterCapture(const jvmtiStackInfo* stacks, int count) {
    bool cut = false;
    for (int i = 0; i < count; i++) {
      cut |= isCut(stacks[i]);
      if (stacks[i].frame_count > myDeepest) {
        myDeepest = stacks[i].frame_count;
      }
    }
    if (cut) {
      setFrames(myFrames * 2);
    } else if (++myPasses >= kShrinkPasses) {
      if (myDeepest * 4 <= myFrames) {
        setFrames(myFrames / 2);
      } else {
        restartWindow();
      }
    }
  }

 private:
  void setFrames(int frames) {
    myFrames = frames < CPUSampler::kMinCaptureFrames   ? CPUSampler::kMinCaptureFrames
               : frames > CPUSampler::kMaxFramesPerThread ? CPUSampler::kMaxFramesPerThread
                                                          : frames;
    restartWindow();
  }
  void restartWindow() {
    myDeepest = 0;
    myPasses = 0;
  }

  int myFrames = CPUSampler::kMinCaptureFrames;
  int myDeepest = 0;
  int myPasses = 0;
};

CaptureDepth ourCaptureDepth;

// The charging rule of doThreadSample with the CPU clock already read: the
// CPU interval since the thread's previous sample goes to frame and its
// callers, the wall delta where a wall-time method lies on the path.
void chargeSample(ThreadInfo* threadInfo, int frame, int64_t wallDeltaNs, int64_t nowNs) {
  const int64_t cpuDelta = threadInfo->myLastCPUTimeNs == 0 ? 0 : nowNs - threadInfo->myLastCPUTimeNs;
  threadInfo->myLastCPUTimeNs = nowNs;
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

// Whether a stack stands in native code: a JNI native running (the state
// says so) or a native method on top whose body is in the VM, as the
// management natives that read a thread's CPU clock are.
bool stoppedInNativeCode(const jvmtiStackInfo& stack) {
  return (stack.state & JVMTI_THREAD_STATE_IN_NATIVE) != 0 ||
         (stack.frame_count > 0 && stack.frame_buffer[0].location == -1);
}

// Sets a thread's interval aside (as without a sample, the first one
// carries nothing) and starts the next one at nowNs.
void carryInterval(ThreadInfo* threadInfo, int64_t nowNs) {
  const int64_t delta = threadInfo->myLastCPUTimeNs == 0 ? 0 : nowNs - threadInfo->myLastCPUTimeNs;
  if (delta > 0 && delta < CPUSampler::kMaxDeltaNs) {
    threadInfo->myCarriedCPUNs += delta;
  }
  threadInfo->myLastCPUTimeNs = nowNs;
}

// Moves the reference point back by what was carried, so that the next
// charge covers it too.
void takeCarriedIntervals(ThreadInfo* threadInfo) {
  if (threadInfo->myLastCPUTimeNs > threadInfo->myCarriedCPUNs) {
    threadInfo->myLastCPUTimeNs -= threadInfo->myCarriedCPUNs;
  }
  threadInfo->myCarriedCPUNs = 0;
}

bool hasWallTimeMethod(JNIEnv* jni, const jvmtiStackInfo& stack) {
  for (int i = 0; i < stack.frame_count; i++) {
    const int method = getMethodByID(jni, stack.frame_buffer[i].method);
    if (method != 0 && (ourDB->methodTable->getRecord(method)->flags & kMethodWallTime) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

void doThreadSample(ThreadInfo* threadInfo, int frame, int64_t wallDeltaNs) {
  chargeSample(threadInfo, frame, wallDeltaNs, getThreadCPUTimeNs(threadInfo->myNativeThreadID));
}

void CPUSampler::setThreadClockSource(ThreadClockSource source) {
  ourThreadClocks = source != nullptr ? source : readThreadClocks;
}

void CPUSampler::readClocksBeforeCapture() {
  ourPassNumber++;
  // Back to back: the window between a thread's two readings is the time
  // the sampler takes to read every clock once, short against a time slice,
  // so a thread whose run stamp moved was on a CPU right before the capture.
  // A stamp that has not moved since the previous pass needs no second
  // reading: the thread has not run since (the clocks of a thread that has
  // gone read 0). Clock readings are system calls, the bulk of a pass's own
  // cost.
  KSet<ThreadInfo*>::Iterator first(&ourAllThreadInfos);
  while (first.hasNext()) {
    ThreadInfo* threadInfo = first.next();
    if (!threadInfo->myDisabled) {
      const ThreadClocks now = ourThreadClocks(threadInfo->myNativeThreadID);
      threadInfo->myRunningAtCapture = ranBetween(*threadInfo, now);  // since the previous pass: may be running
      keepAtCapture(threadInfo, now);
    }
  }
  KSet<ThreadInfo*>::Iterator second(&ourAllThreadInfos);
  while (second.hasNext()) {
    ThreadInfo* threadInfo = second.next();
    if (threadInfo->myDisabled) {
      continue;
    }
    // Without a run stamp only the CPU time tells, and its ticks are too
    // coarse for two close readings: a thread whose CPU time moved since
    // the previous pass stays on a CPU, so its interval is charged where
    // it stands, preempted or not.
    if (threadInfo->myRunningAtCapture && threadInfo->myCaptureRunStamp != kNoRunStamp) {
      const ThreadClocks now = ourThreadClocks(threadInfo->myNativeThreadID);
      threadInfo->myRunningAtCapture = ranBetween(*threadInfo, now);
      keepAtCapture(threadInfo, now);
    }
    threadInfo->myCapturePass = ourPassNumber;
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
    // A thread that started after the clocks were read counts as off the
    // CPU: nothing says where it was running.
    const bool known = threadInfo->myCapturePass == ourPassNumber;
    const bool running = known && threadInfo->myRunningAtCapture;
    const int64_t nowNs = known ? threadInfo->myCaptureCPUTimeNs : ourThreadClocks(threadInfo->myNativeThreadID).cpuNs;
    const bool inNativeCode = stoppedInNativeCode(stack);
    if (!running) {
      threadInfo->myOffCPUSamples++;
      // Stopped off its CPU at a native call, mostly its own system call: the
      // interval is carried to the next capture that finds the thread in
      // Java code. A wall-time method on the stack is charged at once, as it
      // is meant to show such waits.
      if (inNativeCode && (ourCaptureDepth.isCut(stack) || !hasWallTimeMethod(jni, stack))) {
        carryInterval(threadInfo, nowNs);
        threadInfo->myCarriedSamples++;
        continue;
      }
    }
    if (ourCaptureDepth.isCut(stack)) {
      continue;  // no path this time: as without a profiled frame, the next sample covers both intervals
    }
    const int frame = innermostProfiledFrame(ourFrameStorage.fillCurrentFrameJVMTIFromStackInfo(jni, stack, nullptr));
    if (frame > 0) {
      // In native code only the interval since the previous pass is charged
      // (a thread on a CPU there is running it); what was carried waits for
      // Java code, or a thread waking in its read would get the CPU it
      // burned before blocking.
      if (!inNativeCode) {
        takeCarriedIntervals(threadInfo);
      }
      threadInfo->myChargedSamples++;
      chargeSample(threadInfo, frame, wallDeltaNs, nowNs);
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
  readClocksBeforeCapture();
  if (!traces.capture(ourCaptureDepth.frames())) {
    return;
  }
  localFrame.ensure(traces.count());
  sampleStacks(jni, traces.stacks(), traces.count(), wallDeltaNs, getThreadInfoJVMTI);
  afterCapture(traces.stacks(), traces.count());
}

int CPUSampler::captureFrames() {
  return ourCaptureDepth.frames();
}

void CPUSampler::afterCapture(const jvmtiStackInfo* stacks, int count) {
  ourCaptureDepth.afterCapture(stacks, count);
}

void JNICALL sampler_thread_entry(jvmtiEnv* jvmti, JNIEnv* jni, void* /*arg*/) {
  KASSERT(jvmti == ourJVMTI);
  KASSERT(ourJVMTISamplerLock != nullptr);
  RawMonitorHolder holder(ourJVMTI, ourJVMTISamplerLock);
  uint64_t jitter = static_cast<uint64_t>(getTimeNs());
  for (;;) {
    if ((ourStatus & CPU_TIMES_BIT) == 0) {
      if (!paceAgentThread(ourJVMTI, ourJVMTISamplerLock, CPUSampler::kIdlePollMs)) {
        break;
      }
      ClassLoadingProbe::flushPendingUnloads();
      continue;
    }
    // Wall time is what the wait really lasted (a busy machine overruns the
    // period); the pass itself stays out, or a slow pass would swell the
    // next sample.
    const int64_t t0 = getTimeNs();
    const jlong waitMs = CPUSampler::jitteredWaitMs(CPUSampler::samplingPeriodMs(), &jitter);
    if (!paceAgentThread(ourJVMTI, ourJVMTISamplerLock, waitMs)) {
      break;
    }
    const int64_t t1 = getTimeNs();
    CPUSampler::samplingPass(jni, t1 - t0);
    ClassLoadingProbe::flushPendingUnloads();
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
  if (!traces.capture(CPUSampler::kMaxFramesPerThread)) {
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
