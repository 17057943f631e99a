// The sampling pass: the clocks read, the threads that ran captured, each
// thread charged (CPUSampler.h tells the whole rule), and the samples of
// threads found inside the agent charged once the pass has let ourLock go.

#include "engines/SamplerPass.h"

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
  // What capture left; false when the VM is no longer live (what was
  // taken still goes back).
  bool captureLeft(const jthread* threads, int maxFrames) {
    const jvmtiStackInfo* all = mySource->captureLeft(myJNI, threads, myCount, maxFrames, myStacks);
    if (all == nullptr) {
      return false;
    }
    myStacks = all;
    return true;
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
// While the quiet threads' stacks are taken without the lock: where they
// begin in the list (none while no capture is open), and the references of
// listed threads that ended meanwhile (SamplerPass::threadEnding); guarded
// by ourLock. Only the sampler's thread writes the list itself, and reads
// it without the lock while the capture is open.
int ourOpenQuietFrom = -1;
KImmortal<KVector<jthread>> ourEndedRefsCell(16);
KVector<jthread>& ourEndedRefs = ourEndedRefsCell.myValue;
// Those references once the pass has taken them, deleted without the
// lock; the sampler's thread only.
KImmortal<KVector<jthread>> ourRefsToDeleteCell(16);
KVector<jthread>& ourRefsToDelete = ourRefsToDeleteCell.myValue;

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

// The pass's first step, under ourLock: the clocks read, the threads that
// ran listed and those on a CPU captured at one moment. Returns false when
// there is nothing to charge.
bool readAndCapture(CapturedStacks* captured) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (!CPUSampler::isSampling(ourStatus)) {
    return false;
  }
  SamplerClocks::read();
  const int firstQuiet = listThreadsToCapture();
  if (ourCaptureList.size() > 0 &&
      !captured->capture(ourCaptureList.data(), ourCaptureList.size(), firstQuiet, ourCaptureDepth.frames())) {
    return false;
  }
  ourOpenQuietFrom = firstQuiet < ourCaptureList.size() ? firstQuiet : -1;
  return true;
}

// The last step, under ourLock again: each thread charged. A thread that
// ended since the first step is no longer in the set; one that started or
// was charged from now on meanwhile (CPUSampler::chargeFromNow) has no
// place in this pass's list and waits for the next. A thread found in the
// agent has its sample deferred (DeferredSamples.h).
void chargeThreads(JNIEnv* jni, int64_t wallDeltaNs, const CapturedStacks& captured) {
  const int64_t spacingNs = CPUSampler::samplingPeriodNs();
  if (!CPUSampler::isSampling(ourStatus)) {
    return;
  }
  MountedVirtualThreads::resolve(jni);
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
    if (threadInfo->myThreadRef == nullptr || threadInfo->myCaptureIndex < 0) {
      continue;
    }
    KASSERT(threadInfo->myCaptureIndex < captured.count());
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

// The pass: its first and last steps under ourLock, between them the quiet
// threads' stacks taken with no lock held. Each of those is a handshake,
// which waits while a safepoint (a collection) runs, and a pass may take
// thousands: under the lock, every thread's event would wait for all of
// them. Why that is as right as taking them under the lock: a quiet thread
// was off a CPU at the reading and stands still while it stays off; one
// that runs meanwhile is taken where it then stands, as it was under the
// lock, which never kept a thread from running its Java code; a thread
// that ends meanwhile leaves the set and is charged at its end, as under
// the lock; and the references the capture uses cannot go while it runs
// (threadEnding).
void passSteps(JNIEnv* jni, int64_t wallDeltaNs, CPUSampler::StackSource* source) {
  CapturedStacks captured(jni, source);
  if (!readAndCapture(&captured)) {
    return;
  }
  bool live = true;
  if (ourOpenQuietFrom >= 0) {
    KASSERT_TEXT(!ourLock.isHeldByCurrentThread(), "no quiet thread's capture under ourLock");
    live = captured.captureLeft(ourCaptureList.data(), ourCaptureDepth.frames());
  }
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    ourOpenQuietFrom = -1;
    ourRefsToDelete.clear();
    for (int i = 0; i < ourEndedRefs.size(); i++) {
      ourRefsToDelete.add(ourEndedRefs.get(i));
    }
    ourEndedRefs.clear();
    if (live) {
      chargeThreads(jni, wallDeltaNs, captured);
    }
  }
  for (int i = 0; i < ourRefsToDelete.size(); i++) {
    jni->DeleteGlobalRef(ourRefsToDelete.get(i));
  }
  ourRefsToDelete.clear();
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
  passSteps(jni, wallDeltaNs, source);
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

void SamplerPass::threadEnding(ThreadInfo* threadInfo) {
  KASSERT_OUR_LOCK_HELD();
  if (ourOpenQuietFrom >= 0 && threadInfo->myCaptureIndex >= ourOpenQuietFrom && threadInfo->myThreadRef != nullptr &&
      threadInfo->myCaptureIndex < ourCaptureList.size() &&
      ourCaptureList.get(threadInfo->myCaptureIndex) == threadInfo->myThreadRef) {
    ourEndedRefs.add(threadInfo->myThreadRef);
    threadInfo->myThreadRef = nullptr;
  }
}
