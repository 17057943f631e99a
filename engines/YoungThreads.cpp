#include "engines/YoungThreads.h"

#include <atomic>
#include <cmath>

#include "engines/CPUSampler.h"
#include "engines/CaptureDepth.h"
#include "engines/DeferredSamples.h"
#include "engines/MountedVirtualThreads.h"
#include "engines/PassStack.h"
#include "engines/SampleCharging.h"
#include "engines/SamplerClocks.h"
#include "engines/StackCapture.h"
#include "engines/ThreadInfo.h"
#include "foundation/AgentThreadPacing.h"
#include "foundation/Globals.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KVector.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

namespace {

// The random state of the looks' schedule; under ourLock.
uint64_t ourScheduleState = 0x2545F4914F6CDD1DULL;

double nextUniform() {
  uint64_t x = ourScheduleState;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  ourScheduleState = x;
  return static_cast<double>(x >> 11) * (1.0 / 9007199254740992.0);
}

int64_t drawNs(int64_t lowNs, int64_t highNs) {
  return lowNs + static_cast<int64_t>(nextUniform() * static_cast<double>(highNs - lowNs));
}

// Where a thread's first look falls after its first moments: as far as a
// look of the schedule falls from a point taken at random (the spacings
// being even between kMinSpacingNs and kMaxSpacingNs, the distance to the
// next look is even below kMinSpacingNs, and falls off linearly to
// kMaxSpacingNs above it). The looks then fall on the thread's CPU as on
// any stretch of it alike, from its first moments on.
int64_t firstLookOffsetNs() {
  const double low = static_cast<double>(YoungThreads::kMinSpacingNs);
  const double high = static_cast<double>(YoungThreads::kMaxSpacingNs);
  const double mean = (low + high) / 2;
  const double belowLow = low / mean;  // the share of the distances below low
  const double u = nextUniform();
  if (u < belowLow) {
    return static_cast<int64_t>(u / belowLow * low);
  }
  const double v = (u - belowLow) / (1 - belowLow);
  return static_cast<int64_t>(high - (high - low) * std::sqrt(1 - v));
}

// The young threads, in the order they started; under ourLock. Its room is
// made once, for the most there can be.
KImmortal<KVector<ThreadInfo*>> ourYoungCell(YoungThreads::kMaxYoungThreads);
KVector<ThreadInfo*>& ourYoung = ourYoungCell.myValue;
// Its size, for the sampler's look without the lock.
std::atomic<int> ourYoungCount{0};
// The frames of one young thread's capture; the sampler's thread only.
KImmortal<KVector<jvmtiFrameInfo>> ourFramesCell(CPUSampler::kMinCaptureFrames);
KVector<jvmtiFrameInfo>& ourFrames = ourFramesCell.myValue;

void leave(int index) {
  ourYoung.get(index)->myYoungUntilNs = 0;
  ourYoung.removeRange(index, index + 1);
  ourYoungCount.store(ourYoung.size(), std::memory_order_relaxed);
}

// The thread's youth ends while it lives: its looks share the CPU it used
// up to the last of them, and the passes take it from there.
void grownUp(int index) {
  ThreadInfo* threadInfo = ourYoung.get(index);
  SampleCharging::endYouth(threadInfo, threadInfo->myLastCPUTimeNs);
  leave(index);
}

// A thread's youth: two periods, while the passes' spacing is well above
// the young schedule's; none where a single stack is taken by stopping
// every thread.
int64_t youthNs() {
  const int64_t twoPeriodsNs = 2 * CPUSampler::samplingPeriodNs();
  if (twoPeriodsNs <= 4 * YoungThreads::kSpacingNs || !JVMTIStackSource::singleCapturesByHandshake()) {
    return 0;
  }
  return twoPeriodsNs < YoungThreads::kMaxYouthNs ? twoPeriodsNs : YoungThreads::kMaxYouthNs;
}

// The young thread's stack, alone; false when it cannot be taken (the
// thread ended, the VM is shutting down).
bool captureAlone(ThreadInfo* threadInfo, jvmtiStackInfo* op_stack) {
  const int depth = ourCaptureDepth.frames();
  while (ourFrames.size() < depth) {
    ourFrames.add(jvmtiFrameInfo{});
  }
  *op_stack = jvmtiStackInfo{threadInfo->myThreadRef, 0, ourFrames.data(), 0};
  return ourJVMTI->GetStackTrace(threadInfo->myThreadRef, 0, depth, op_stack->frame_buffer,
                                 &op_stack->frame_count) == JVMTI_ERROR_NONE &&
         ourJVMTI->GetThreadState(threadInfo->myThreadRef, &op_stack->state) == JVMTI_ERROR_NONE &&
         (op_stack->state & JVMTI_THREAD_STATE_ALIVE) != 0;
}

}  // namespace

void YoungThreads::add(ThreadInfo* threadInfo, int64_t nowNs) {
  const int64_t youth = youthNs();
  if (youth == 0 || ourYoung.size() == kMaxYoungThreads || threadInfo->myThreadRef == nullptr ||
      threadInfo->myVirtual || threadInfo->myDisabled) {
    return;
  }
  threadInfo->myYoungUntilNs = nowNs + youth;
  threadInfo->myYoungFromCPUNs = threadInfo->myLastCPUTimeNs;
  threadInfo->myYoungNextLookCPUNs = threadInfo->myLastCPUTimeNs + firstLookOffsetNs();
  ourYoung.add(threadInfo);
  ourYoungCount.store(ourYoung.size(), std::memory_order_relaxed);
  if (ourYoung.size() == 1 && ourJVMTISamplerLock != nullptr) {
    // The sampler may be in a wait of a whole period: the thread's first
    // milliseconds would pass unseen. It holds its monitor for its waits
    // only, never while it takes ourLock, which this thread holds.
    RawMonitorHolder holder(ourJVMTI, ourJVMTISamplerLock);
    check_JVMTI_error(ourJVMTI->RawMonitorNotify(ourJVMTISamplerLock));
  }
}

void YoungThreads::remove(ThreadInfo* threadInfo) {
  if (threadInfo->myYoungUntilNs == 0) {
    return;
  }
  const int index = ourYoung.find(threadInfo);
  if (index >= 0) {
    leave(index);
  }
  threadInfo->myYoungUntilNs = 0;
}

bool YoungThreads::any() { return ourYoungCount.load(std::memory_order_relaxed) > 0; }

void YoungThreads::pass(JNIEnv* jni, int64_t wallDeltaNs) {
  // The sampler never returns to Java: the local references of the
  // captures (the declaring classes of new methods) go with this frame.
  JNILocalFrame localFrame(jni, JNILocalFrame::kSpare);
  LockHolder holder(&ourLock, LOCK_PLACE);
  const int64_t nowNs = getTimeNs();
  for (int i = ourYoung.size() - 1; i >= 0; i--) {
    // A carrier's clock counts its virtual threads' work, which the passes
    // split (CarrierSplit.h); a thread disabled since it started is no
    // one's to sample.
    ThreadInfo* threadInfo = ourYoung.get(i);
    if (threadInfo->myYoungUntilNs <= nowNs || threadInfo->mySampledAsCarrier || threadInfo->myDisabled) {
      grownUp(i);
    }
  }
  if (ourYoung.empty() || !CPUSampler::isSampling(ourStatus)) {
    return;
  }
  SamplerClocks::readYoung(ourYoung);
  for (int i = ourYoung.size() - 1; i >= 0; i--) {
    ThreadInfo* threadInfo = ourYoung.get(i);
    // Not yet due: its clock has not reached the CPU its next look waits
    // for (a thread that has not run since its last look never has).
    if (threadInfo->myCaptureCPUTimeNs < threadInfo->myYoungNextLookCPUNs) {
      continue;
    }
    threadInfo->myYoungLookLateNs = threadInfo->myCaptureCPUTimeNs - threadInfo->myYoungNextLookCPUNs;
    threadInfo->myYoungNextLookCPUNs = threadInfo->myCaptureCPUTimeNs + drawNs(kMinSpacingNs, kMaxSpacingNs);
    jvmtiStackInfo stack;
    if (!captureAlone(threadInfo, &stack)) {
      continue;
    }
    if (MountedVirtualThreads::learn(jni, threadInfo, stack.thread)) {
      grownUp(i);  // a carrier: the passes take it from now on
      continue;
    }
    // Most likely waiting for this lock, in the middle of its own code: no
    // sample now, the interval waits for the next one.
    if (DeferredSamples::standsInAgent(jni, *threadInfo, stack)) {
      continue;
    }
    PassStack captured(jni, stack);
    SampleCharging::chargeStack(jni, threadInfo, threadInfo, captured, wallDeltaNs, kSpacingNs);
  }
}
