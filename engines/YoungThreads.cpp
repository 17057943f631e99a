#include "engines/YoungThreads.h"

#include <atomic>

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
  // What each young thread's clock read at its previous look: a thread
  // that has not run since is not looked at again.
  int64_t readBefore[kMaxYoungThreads];
  for (int i = 0; i < ourYoung.size(); i++) {
    readBefore[i] = ourYoung.get(i)->myCaptureCPUTimeNs;
  }
  SamplerClocks::readYoung(ourYoung);
  for (int i = ourYoung.size() - 1; i >= 0; i--) {
    ThreadInfo* threadInfo = ourYoung.get(i);
    // Its first moments (the VM's and the agent's work to start it, the
    // first calls linked) are not looked at: a thread caught there at a
    // low rate of CPU would have that stretch stand for as much of the
    // CPU that follows as a look at its work does. Their CPU goes with the
    // first look's. Nor is a thread that has not run since its last look.
    const int64_t usedNs = threadInfo->myCaptureCPUTimeNs - threadInfo->myYoungFromCPUNs;
    if (usedNs < kFirstLookCPUNs || threadInfo->myCaptureCPUTimeNs == readBefore[i] ||
        threadInfo->myCaptureCPUTimeNs == threadInfo->myLastCPUTimeNs) {
      continue;
    }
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
