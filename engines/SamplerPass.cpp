// The sampling pass: the clocks read, the threads that ran captured, each
// thread charged (CPUSampler.h tells the whole rule), and the samples of
// threads found inside the agent charged once the pass has let ourLock go.

#include "engines/CPUSampler.h"

#include "engines/CaptureDepth.h"
#include "engines/CarrierSplit.h"
#include "engines/DeferredSamples.h"
#include "engines/MountedVirtualThreads.h"
#include "engines/PassStack.h"
#include "engines/SamplerClocks.h"
#include "engines/StackCapture.h"
#include "engines/ThreadInfo.h"
#include "foundation/Globals.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/KAssert.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KSet.h"
#include "foundation/KVector.h"

namespace {

// The stacks of one capture go back when the scope ends, on every path.
class CapturedStacks {
 public:
  CapturedStacks(JNIEnv* jni, CPUSampler::StackSource* source)
      : myJNI(jni), mySource(source), myStacks(nullptr), myCount(0) {}
  ~CapturedStacks() {
    if (myStacks != nullptr) {
      mySource->release(myJNI, myCount);
    }
  }
  CapturedStacks(const CapturedStacks&) = delete;
  CapturedStacks& operator=(const CapturedStacks&) = delete;

  bool capture(const jthread* threads, int count, int firstQuiet, int maxFrames) {
    myStacks = mySource->capture(myJNI, threads, count, firstQuiet, maxFrames);
    myCount = myStacks != nullptr ? count : 0;
    return myStacks != nullptr;
  }
  const jvmtiStackInfo* stacks() const { return myStacks; }
  int count() const { return myCount; }

 private:
  JNIEnv* myJNI;
  CPUSampler::StackSource* mySource;
  const jvmtiStackInfo* myStacks;
  int myCount;
};

// The threads a pass captures, grown once to the most threads that ever
// ran in one period; guarded by ourLock.
KImmortal<KVector<jthread>> ourCaptureListCell(256);
KVector<jthread>& ourCaptureList = ourCaptureListCell.myValue;
// The listed threads that were off a CPU at the reading, until they join
// the list after the others; guarded by ourLock.
KImmortal<KVector<ThreadInfo*>> ourQuietThreadsCell(256);
KVector<ThreadInfo*>& ourQuietThreads = ourQuietThreadsCell.myValue;

// Lists the threads that go into the capture: those that ran since their
// stack was last kept, the ones on a CPU at the clock reading first, then
// the others, in one walk over the set. Each listed thread learns its place
// (myCaptureIndex); the rest get -1. Returns the place of the first quiet
// thread.
int listThreadsToCapture() {
  ourCaptureList.clear();
  ourQuietThreads.clear();
  KSet<ThreadInfo*>::Iterator listed(&ourAllThreadInfos);
  while (listed.hasNext()) {
    ThreadInfo* threadInfo = listed.next();
    threadInfo->myCaptureIndex = -1;
    if (threadInfo->myDisabled || threadInfo->myYoungUntilNs != 0 ||
        threadInfo->myKeptStackPass == SamplerClocks::passNumber() || threadInfo->myThreadRef == nullptr) {
      continue;
    }
    if (threadInfo->myOnCPUAtReading) {
      threadInfo->myCaptureIndex = ourCaptureList.size();
      ourCaptureList.add(threadInfo->myThreadRef);
    } else {
      ourQuietThreads.add(threadInfo);
    }
  }
  const int firstQuiet = ourCaptureList.size();
  for (int i = 0; i < ourQuietThreads.size(); i++) {
    ThreadInfo* threadInfo = ourQuietThreads.get(i);
    threadInfo->myCaptureIndex = ourCaptureList.size();
    ourCaptureList.add(threadInfo->myThreadRef);
  }
  return firstQuiet;
}

// The pass's work under ourLock: clocks, capture, charges. A thread found
// in the agent has its sample deferred (DeferredSamples.h).
void passUnderLock(JNIEnv* jni, int64_t wallDeltaNs, CPUSampler::StackSource* source) {
  const int64_t spacingNs = CPUSampler::samplingPeriodNs();
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (!CPUSampler::isSampling(ourStatus)) {
    return;
  }
  MountedVirtualThreads::resolve(jni);
  SamplerClocks::read();
  const int firstQuiet = listThreadsToCapture();
  CapturedStacks captured(jni, source);
  if (ourCaptureList.size() > 0) {
    if (!captured.capture(ourCaptureList.data(), ourCaptureList.size(), firstQuiet, ourCaptureDepth.frames())) {
      return;
    }
  }
  // The threads are charged in the order of the set whichever way their
  // stacks came; each listed thread finds its stack by its place in the list.
  KSet<ThreadInfo*>::Iterator charged(&ourAllThreadInfos);
  while (charged.hasNext()) {
    ThreadInfo* threadInfo = charged.next();
    if (threadInfo->myDisabled || threadInfo->myYoungUntilNs != 0) {
      continue;  // a young thread's samples are its own schedule's (YoungThreads.h)
    }
    if (threadInfo->myKeptStackPass == SamplerClocks::passNumber()) {
      PassStack kept = PassStack::kept(*threadInfo);
      ourCaptureDepth.observe(kept.capturedDepth());
      CarrierSplit::sampleThread(jni, threadInfo, kept, wallDeltaNs, spacingNs);
      continue;
    }
    if (threadInfo->myThreadRef == nullptr) {
      continue;
    }
    KASSERT(threadInfo->myCaptureIndex >= 0 && threadInfo->myCaptureIndex < captured.count());
    const jvmtiStackInfo& stack = captured.stacks()[threadInfo->myCaptureIndex];
    ourCaptureDepth.observe(stack.frame_count);
    if ((stack.state & JVMTI_THREAD_STATE_ALIVE) == 0) {
      threadInfo->myKeptStackRunStamp = kNoRunStamp;
      continue;
    }
    if (DeferredSamples::defer(jni, threadInfo, stack)) {
      continue;
    }
    PassStack stackNow(jni, stack);
    CarrierSplit::sampleThread(jni, threadInfo, stackNow, wallDeltaNs, spacingNs);
    stackNow.keepFor(threadInfo);
  }
  ourCaptureDepth.endPass();
}

}  // namespace

void CPUSampler::samplingPass(JNIEnv* jni, int64_t wallDeltaNs) {
  JVMTIStackSource source;
  samplingPass(jni, wallDeltaNs, &source);
}

void CPUSampler::samplingPass(JNIEnv* jni, int64_t wallDeltaNs, StackSource* source) {
  if (!CPUSampler::isSampling(ourStatus)) {
    return;
  }
  // The sampler never returns to Java, so nothing would ever free the
  // references a pass makes (declaring classes of new methods, the mounted
  // virtual threads) but this frame.
  JNILocalFrame localFrame(jni, JNILocalFrame::kSpare);
  // Before ourLock: see MountedVirtualThreads.h. Only this thread changes
  // the capture depth.
  MountedVirtualThreads::read(jni, ourCaptureDepth.frames(), SamplerClocks::source());
  DeferredSamples::begin();
  localFrame.ensure(DeferredSamples::kMaxThreads);
  passUnderLock(jni, wallDeltaNs, source);
  if (DeferredSamples::count() > 0) {
    DeferredSamples::chargeAll(jni, wallDeltaNs);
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
    PassStack captured(jni, stack);
    CarrierSplit::sampleThread(jni, threadInfo, captured, wallDeltaNs, samplingPeriodNs());
    captured.keepFor(threadInfo);
  }
}
