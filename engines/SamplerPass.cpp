// The sampling pass: the clocks read, the threads that ran captured, each
// thread charged (CPUSampler.h tells the whole rule), and the samples of
// threads found inside the agent charged once the pass has let ourLock go.

#include "engines/CPUSampler.h"

#include "engines/CaptureDepth.h"
#include "engines/CarrierSplit.h"
#include "engines/DeferredSamples.h"
#include "engines/HeldThreadRef.h"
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
  // What capture left, with no lock held; false when the VM is no longer
  // live (what was taken still goes back).
  bool captureLeft(const jthread* threads, int maxFrames) {
    if (myStacks == nullptr) {
      return true;  // nothing was captured: nothing is left
    }
    const jvmtiStackInfo* all = mySource->captureLeft(myJNI, threads, myCount, maxFrames, myStacks);
    if (all == nullptr) {
      return false;
    }
    myStacks = all;
    return true;
  }
  // Under ourLock again: the stacks in the order of the list.
  void place() {
    if (myStacks != nullptr) {
      myStacks = mySource->place(myStacks);
    }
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
// ran in one period, and in step with it, each listed thread's reference
// held from the pass's first hold of ourLock to its last (HeldThreadRef.h:
// the quiet threads' stacks and the carrier question are taken between,
// with the lock let go, and a listed thread may end meanwhile), and what
// the pass knows of whether it is a carrier of virtual threads (-1: not
// yet, asked between the holds). Only the sampler's thread touches these
// vectors, as a pass runs on it alone and they are this file's: it fills
// them in the first hold of ourLock, reads them between the holds, where
// askCarriers also writes the answers it got into ourCarrierAnswers, and
// hands the answers over and lets the references go in the last hold. So
// they need no lock of their own; ourLock is for the ThreadInfos they came
// from, which other threads change.
KImmortal<KVector<jthread>> ourCaptureListCell(256);
KVector<jthread>& ourCaptureList = ourCaptureListCell.myValue;
KImmortal<KVector<HeldThreadRef*>> ourHeldRefsCell(256);
KVector<HeldThreadRef*>& ourHeldRefs = ourHeldRefsCell.myValue;
KImmortal<KVector<int8_t>> ourCarrierAnswersCell(256);
KVector<int8_t>& ourCarrierAnswers = ourCarrierAnswersCell.myValue;
// The listed threads that were off a CPU at the reading, until they join
// the list after the others; under ourLock.
KImmortal<KVector<ThreadInfo*>> ourQuietThreadsCell(256);
KVector<ThreadInfo*>& ourQuietThreads = ourQuietThreadsCell.myValue;
// The references of listed threads that ended during the pass, which the
// pass let go of last: deleted once ourLock is let go. The sampler's
// thread only.
KImmortal<KVector<jthread>> ourRefsToDeleteCell(16);
KVector<jthread>& ourRefsToDelete = ourRefsToDeleteCell.myValue;

void listThread(ThreadInfo* threadInfo) {
  threadInfo->myCaptureIndex = ourCaptureList.size();
  ourCaptureList.add(threadInfo->myThreadRef->ref());
  ourHeldRefs.add(threadInfo->myThreadRef->hold());
  ourCarrierAnswers.add(threadInfo->myCarrierAnswer);
}

// Lists the threads that go into the capture: those that ran since their
// stack was last kept, the ones on a CPU at the clock reading first, then
// the others, in one walk over the set. Each listed thread learns its place
// (myCaptureIndex); the rest get -1. Returns the place of the first quiet
// thread.
int listThreadsToCapture() {
  KASSERT_TEXT(ourHeldRefs.empty(), "the last pass let go of every reference it held");
  ourCaptureList.clear();
  ourCarrierAnswers.clear();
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
      listThread(threadInfo);
    } else {
      ourQuietThreads.add(threadInfo);
    }
  }
  const int firstQuiet = ourCaptureList.size();
  for (int i = 0; i < ourQuietThreads.size(); i++) {
    listThread(ourQuietThreads.get(i));
  }
  return firstQuiet;
}

// The pass's first step, under ourLock: the clocks read, the threads that
// ran listed (their references held) and those on a CPU captured at one
// moment. Returns false when there is nothing to charge.
bool readAndCapture(CapturedStacks* captured) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (!CPUSampler::isSampling(ourStatus)) {
    return false;
  }
  SamplerClocks::read();
  const int firstQuiet = listThreadsToCapture();
  return ourCaptureList.size() == 0 ||
         captured->capture(ourCaptureList.data(), ourCaptureList.size(), firstQuiet, ourCaptureDepth.frames());
}

// Between the holds: whether each listed thread whose answer is not known
// yet is a carrier of virtual threads. A JNI call each, asked once in a
// thread's life, and a server that starts a thread per task meets many.
void askCarriers(JNIEnv* jni) {
  KASSERT_TEXT(!ourLock.isHeldByCurrentThread(), "no carrier question under ourLock");
  for (int i = 0; i < ourCarrierAnswers.size(); i++) {
    if (ourCarrierAnswers.get(i) < 0) {
      const int answer = MountedVirtualThreads::askCarrier(jni, ourHeldRefs.get(i)->ref());
      ourCarrierAnswers.get(i) = static_cast<int8_t>(answer);
    }
  }
}

// Under ourLock, at the end of the pass: the pass lets go of the listed
// threads' references; those of threads that ended meanwhile are its to
// delete.
void letGoOfListedThreads() {
  ourRefsToDelete.clear();
  for (int i = 0; i < ourHeldRefs.size(); i++) {
    const jthread unheld = ourHeldRefs.get(i)->letGo();
    if (unheld != nullptr) {
      ourRefsToDelete.add(unheld);
    }
  }
  ourHeldRefs.clear();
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
    if (threadInfo->myCaptureIndex < 0) {
      continue;
    }
    KASSERT(threadInfo->myCaptureIndex < captured.count());
    if (threadInfo->myCarrierAnswer < 0) {
      threadInfo->myCarrierAnswer = ourCarrierAnswers.get(threadInfo->myCaptureIndex);
    }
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
// threads' stacks taken, which stack of a capture of every thread is
// whose, and the carrier question asked, with no lock held. Each of those
// is a JVMTI or JNI call, which waits while a safepoint (a collection)
// runs, and a pass may make thousands: under the lock, every thread's
// event would wait for all of them. Why that is as right as taking
// them under the lock: a quiet thread was off a CPU at the reading and
// stands still while it stays off; one that runs meanwhile is taken where
// it then stands, as it was under the lock, which never kept a thread from
// running its Java code; a thread that ends meanwhile leaves the set and is
// charged at its end, as under the lock; one whose CPU data is cleared, or
// that starts, meanwhile has no place in this pass's list when it is
// charged (CPUSampler::chargeFromNow) and waits for the next; and the
// references the capture uses cannot go while it runs (HeldThreadRef.h).
void passSteps(JNIEnv* jni, int64_t wallDeltaNs, CPUSampler::StackSource* source) {
  CapturedStacks captured(jni, source);
  bool live = readAndCapture(&captured);
  if (live) {
    KASSERT_TEXT(!ourLock.isHeldByCurrentThread(), "no quiet thread's capture under ourLock");
    live = captured.captureLeft(ourCaptureList.data(), ourCaptureDepth.frames());
  }
  if (live) {
    askCarriers(jni);
  }
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    if (live) {
      captured.place();
      chargeThreads(jni, wallDeltaNs, captured);
    }
    letGoOfListedThreads();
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
