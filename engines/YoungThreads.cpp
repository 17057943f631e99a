#include "engines/YoungThreads.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engines/CPUSampler.h"
#include "engines/CaptureDepth.h"
#include "engines/DeferredSamples.h"
#include "engines/HeldThreadRef.h"
#include "engines/MountedVirtualThreads.h"
#include "engines/PassStack.h"
#include "engines/RowBooking.h"
#include "engines/SampleCharging.h"
#include "engines/SamplerRandom.h"
#include "engines/SamplerClocks.h"
#include "engines/StackCapture.h"
#include "engines/ThreadInfo.h"
#include "engines/YoungLookRates.h"
#include "foundation/AgentThreadPacing.h"
#include "foundation/Globals.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KAssert.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KVector.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

namespace {

// The draws of the looks' schedule; under ourLock.
SamplerRandom ourScheduleRandom(0x2545F4914F6CDD1DULL);

double nextUniform() { return ourScheduleRandom.uniform(); }

int64_t drawNs(int64_t lowNs, int64_t highNs) {
  return lowNs + static_cast<int64_t>(nextUniform() * static_cast<double>(highNs - lowNs));
}

// One young thread's looks, kept for the booking at its youth's end, each
// with the bin of its age (YoungLookRates); frame 0: it found the thread
// not running in profiled code (in its start or end, stopped in native
// code, waiting for the agent), and books nothing.
struct Looks {
  const ThreadInfo* owner;  // nullptr: a free slot
  uint64_t serial;          // new with each owner: a capture made without ourLock finds its slot by it
  int count;
  bool pending;  // the last look decided waits for what it finds
  int frames[YoungThreads::kMaxLooks];
  uint8_t bins[YoungThreads::kMaxLooks];
  int64_t wallNs[YoungThreads::kMaxLooks];
  int64_t nextLookCPUNs;     // the clock the next look waits for
  int64_t lastDecidedCPUNs;  // the reading the last look was decided on
};

// One slot per young thread at most; under ourLock.
Looks ourLooks[YoungThreads::kMaxYoungThreads];
uint64_t ourLastSerial = 0;

// Where a thread's first look falls: as far from its start as a look of
// the schedule falls from a point taken at random (the spacings being even
// between kMinSpacingNs and kMaxSpacingNs, the distance to the next look
// is even below kMinSpacingNs and falls off linearly to kMaxSpacingNs
// above it), so that the looks fall on the thread's CPU alike from its
// start on. Looked at at the first reading that found it had run, a thread
// was found in its start, in the agent's and the VM's code (the first young
// thread wakes the sampler at once, YoungThreads::add), and looked at next
// a whole spacing later: past most of a short first phase.
int64_t firstLookOffsetNs() {
  const double low = static_cast<double>(YoungThreads::kMinSpacingNs);
  const double high = static_cast<double>(YoungThreads::kMaxSpacingNs);
  const double belowLow = low / ((low + high) / 2);  // the share of the distances below low
  const double u = nextUniform();
  if (u < belowLow) {
    return static_cast<int64_t>(u / belowLow * low);
  }
  const double v = (u - belowLow) / (1 - belowLow);
  return static_cast<int64_t>(high - (high - low) * std::sqrt(1 - v));
}

// The thread's slot; with create, a free one when it has none (nullptr
// when none is free).
Looks* looksOf(const ThreadInfo* threadInfo, bool create) {
  Looks* unused = nullptr;
  for (Looks& looks : ourLooks) {
    if (looks.owner == threadInfo) {
      return &looks;
    }
    if (looks.owner == nullptr && unused == nullptr) {
      unused = &looks;
    }
  }
  if (!create || unused == nullptr) {
    return nullptr;
  }
  unused->owner = threadInfo;
  unused->serial = ++ourLastSerial;
  unused->count = 0;
  unused->pending = false;
  unused->nextLookCPUNs = threadInfo->myYoungFromCPUNs + firstLookOffsetNs();
  unused->lastDecidedCPUNs = threadInfo->myYoungFromCPUNs;
  return unused;
}

void freeLooks(const ThreadInfo* threadInfo) {
  Looks* looks = looksOf(threadInfo, false);
  if (looks != nullptr) {
    looks->owner = nullptr;
  }
}

int64_t ageNs(const ThreadInfo& threadInfo, int64_t clockNs) {
  return threadInfo.myYoungFromCPUNs == ThreadInfo::kNoCPUReading ? 0 : clockNs - threadInfo.myYoungFromCPUNs;
}

// The young threads, in the order they started; under ourLock. Its room is
// made once, for the most there can be.
KImmortal<KVector<ThreadInfo*>> ourYoungCell(YoungThreads::kMaxYoungThreads);
KVector<ThreadInfo*>& ourYoung = ourYoungCell.myValue;
// Its size, for the sampler's look without the lock.
std::atomic<int> ourYoungCount{0};
void leave(int index) {
  freeLooks(ourYoung.get(index));
  ourYoung.get(index)->myYoungUntilNs = 0;
  ourYoung.removeRange(index, index + 1);
  ourYoungCount.store(ourYoung.size(), std::memory_order_relaxed);
}

// The thread's youth ends while it lives: its looks share the CPU it used
// up to the last of them, and the passes take it from there.
void grownUp(int index) {
  ThreadInfo* threadInfo = ourYoung.get(index);
  YoungThreads::endYouth(threadInfo, threadInfo->myLastCPUTimeNs);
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

// A look decided under ourLock, its capture made after the lock is let go
// and charged once it is taken again (YoungThreads::pass). Until then its
// ThreadInfo may end and be freed: it is only compared (with the young
// list and its slot's serial), never read, until it is found again.
struct DueLook {
  const ThreadInfo* threadInfo;
  uint64_t serial;
  // The thread's reference, held by the look from its decision to its
  // charge (HeldThreadRef.h): should the thread end meanwhile, the look
  // deletes it when done with it, without the lock.
  HeldThreadRef* ref;
  int carrierAnswer;  // asked with the capture when the thread's was not known
  bool captured;
  jvmtiStackInfo stack;
};

// The looks of one pass, each with room for ourDueDepth frames in
// ourFrames: the sampler's thread's only, the list changed under ourLock.
DueLook ourDue[YoungThreads::kMaxYoungThreads];
int ourDueCount = 0;
int ourDueDepth = 0;
KImmortal<KVector<jvmtiFrameInfo>> ourFramesCell(CPUSampler::kMinCaptureFrames);
KVector<jvmtiFrameInfo>& ourFrames = ourFramesCell.myValue;

// The young thread's stack, alone, by a handshake with that thread; false
// when it cannot be taken (the thread ended, the VM is shutting down).
// Without ourLock.
bool captureAlone(DueLook* look, jvmtiFrameInfo* frames, int depth) {
  const jthread thread = look->ref->ref();
  look->stack = jvmtiStackInfo{thread, 0, frames, 0};
  return ourJVMTI->GetStackTrace(thread, 0, depth, frames, &look->stack.frame_count) == JVMTI_ERROR_NONE &&
         ourJVMTI->GetThreadState(thread, &look->stack.state) == JVMTI_ERROR_NONE &&
         (look->stack.state & JVMTI_THREAD_STATE_ALIVE) != 0;
}

// Charges what the look found by the passes' rule (which, for a young
// thread, keeps what it found for endYouth). Under ourLock.
void chargeLook(JNIEnv* jni, int index, ThreadInfo* threadInfo, const DueLook& look, int64_t wallDeltaNs) {
  if (!look.captured) {
    return;
  }
  if (look.carrierAnswer >= 0 && threadInfo->myCarrierAnswer < 0) {
    threadInfo->myCarrierAnswer = static_cast<int8_t>(look.carrierAnswer);
  }
  if (MountedVirtualThreads::learn(jni, threadInfo, look.stack.thread)) {
    grownUp(index);  // a carrier: the passes take it from now on
    return;
  }
  // Most likely waiting for this lock, in the middle of its own code: no
  // sample now, the interval waits for the next one.
  if (DeferredSamples::standsInAgent(jni, *threadInfo, look.stack)) {
    return;
  }
  PassStack captured(jni, look.stack);
  SampleCharging::chargeStack(jni, threadInfo, threadInfo, captured, wallDeltaNs, YoungThreads::kSpacingNs);
}

// The first step of a pass, under ourLock: threads past their youth leave,
// the clocks are read and the looks due are decided (each counted in its
// thread's slot, pending), with the capture depth of their frames.
int decideDueLooks() {
  KASSERT_TEXT(ourDueCount == 0, "the last pass's looks let go of their references");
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
    return 0;
  }
  SamplerClocks::readYoung(ourYoung);
  for (int i = ourYoung.size() - 1; i >= 0; i--) {
    ThreadInfo* threadInfo = ourYoung.get(i);
    Looks* looks = looksOf(threadInfo, true);
    // Not yet due: its clock has not reached the CPU its next look waits
    // for (a thread that has not run since its last look never has).
    const int64_t readNs = threadInfo->myCaptureCPUTimeNs;
    if (looks == nullptr || readNs < looks->nextLookCPUNs || threadInfo->myThreadRef == nullptr) {
      continue;
    }
    if (looks->count == YoungThreads::kMaxLooks) {
      grownUp(i);
      continue;
    }
    // Its age is that of the reading it was decided on: the schedule's,
    // which does not depend on what the thread runs.
    looks->frames[looks->count] = 0;
    looks->bins[looks->count] = static_cast<uint8_t>(YoungLookRates::binOf(ageNs(*threadInfo, readNs)));
    looks->wallNs[looks->count] = 0;
    looks->count++;
    looks->pending = true;
    looks->lastDecidedCPUNs = readNs;
    DueLook& look = ourDue[ourDueCount++];
    look.threadInfo = threadInfo;
    look.serial = looks->serial;
    look.ref = threadInfo->myThreadRef->hold();
    look.carrierAnswer = threadInfo->myCarrierAnswer;
    look.captured = false;
  }
  ourDueDepth = ourCaptureDepth.frames();
  while (ourFrames.size() < ourDueDepth * ourDueCount) {
    ourFrames.add(jvmtiFrameInfo{});
  }
  return ourDueCount;
}

// The last step of a pass, under ourLock again: each look still of a young
// thread (the same one: its slot's serial unchanged) is charged, and its
// thread's next look drawn. The looks let go of their references: those of
// threads that ended meanwhile are returned in ended, for deleting once the
// lock is let go.
int chargeDueLooks(JNIEnv* jni, int64_t wallDeltaNs, jthread* ended) {
  const bool sampling = CPUSampler::isSampling(ourStatus);
  for (int d = 0; d < ourDueCount; d++) {
    const DueLook& look = ourDue[d];
    const int index = ourYoung.find(const_cast<ThreadInfo*>(look.threadInfo));
    Looks* looks = index >= 0 ? looksOf(look.threadInfo, false) : nullptr;
    if (looks == nullptr || looks->serial != look.serial || !looks->pending) {
      continue;  // it ended, or its looks began anew
    }
    ThreadInfo* threadInfo = ourYoung.get(index);
    if (sampling) {
      chargeLook(jni, index, threadInfo, look, wallDeltaNs);
    }
    looks->pending = false;
    if (threadInfo->myYoungUntilNs == 0) {
      continue;  // a carrier: it left
    }
    // The next spacing runs from the clock after the capture: a capture
    // that came late (the thread ran on while the sampler waited for a CPU
    // or for the handshake) does not crowd the next look onto this one.
    const int64_t readNs = looks->lastDecidedCPUNs;
    const int64_t afterNs = SamplerClocks::now(threadInfo->myNativeThreadID).cpuNs;
    looks->nextLookCPUNs = std::max(afterNs, readNs) + drawNs(YoungThreads::kMinSpacingNs, YoungThreads::kMaxSpacingNs);
  }
  int endedCount = 0;
  for (int d = 0; d < ourDueCount; d++) {
    const jthread unheld = ourDue[d].ref->letGo();
    if (unheld != nullptr) {
      ended[endedCount++] = unheld;
    }
  }
  ourDueCount = 0;
  return endedCount;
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
  freeLooks(threadInfo);
  looksOf(threadInfo, true);  // there is a slot: fewer than kMaxYoungThreads are young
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
    freeLooks(threadInfo);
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
  if (decideLooks() > 0) {
    captureLooks(jni);
    chargeLooks(jni, wallDeltaNs);
  }
}

// Each capture is a handshake with its thread, which waits while a
// safepoint (a collection) runs: the captures, and the carrier question (a
// JNI call), are made with no lock held, so that a collection during them
// holds up the sampler's thread only, not every thread that needs ourLock.
// What makes that as right as capturing under the lock: a look is decided
// on the clock reading taken under the lock, as before, and charged only
// while its thread is still young in the same slot; the thread runs on
// during its capture either way (the handshake stops it for the capture
// only); and its reference cannot go while the capture uses it (the look
// holds it: HeldThreadRef.h).
int YoungThreads::decideLooks() {
  LockHolder holder(&ourLock, LOCK_PLACE);
  return decideDueLooks();
}

int YoungThreads::captureLooks(JNIEnv* jni) {
  KASSERT_TEXT(!ourLock.isHeldByCurrentThread(), "no capture of a young thread under ourLock");
  int captured = 0;
  for (int d = 0; d < ourDueCount; d++) {
    DueLook& look = ourDue[d];
    look.captured = captureAlone(&look, ourFrames.data() + static_cast<size_t>(d) * ourDueDepth, ourDueDepth);
    if (look.captured && look.carrierAnswer < 0) {
      look.carrierAnswer = MountedVirtualThreads::askCarrier(jni, look.ref->ref());
    }
    captured += look.captured ? 1 : 0;
  }
  return captured;
}

void YoungThreads::chargeLooks(JNIEnv* jni, int64_t wallDeltaNs) {
  jthread ended[kMaxYoungThreads];
  int endedCount;
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    endedCount = chargeDueLooks(jni, wallDeltaNs, ended);
  }
  for (int i = 0; i < endedCount; i++) {
    jni->DeleteGlobalRef(ended[i]);
  }
}

void YoungThreads::foundRunning(ThreadInfo* threadInfo, int frame, int64_t wallDeltaNs, int64_t nowNs) {
  Looks* looks = looksOf(threadInfo, true);
  if (looks == nullptr) {
    return;
  }
  if (!looks->pending) {
    // A look the schedule did not decide (a test's pass): it counts from
    // its own reading.
    if (looks->count == kMaxLooks) {
      return;
    }
    looks->bins[looks->count] = static_cast<uint8_t>(YoungLookRates::binOf(ageNs(*threadInfo, nowNs)));
    looks->count++;
    looks->lastDecidedCPUNs = std::max(looks->lastDecidedCPUNs, nowNs);
  }
  looks->pending = false;
  looks->frames[looks->count - 1] = frame;
  looks->wallNs[looks->count - 1] = wallDeltaNs;
}

void YoungThreads::endYouth(ThreadInfo* threadInfo, int64_t untilCPUNs) {
  Looks* looks = looksOf(threadInfo, false);
  // A look decided on a later reading than the last one charged (it found
  // the thread outside profiled code) counts its stretch in.
  if (looks != nullptr && looks->count > 0 && looks->lastDecidedCPUNs > untilCPUNs) {
    untilCPUNs = looks->lastDecidedCPUNs;
  }
  const int64_t fromNs = threadInfo->myYoungFromCPUNs;
  const int64_t usedNs = fromNs != ThreadInfo::kNoCPUReading && untilCPUNs > fromNs ? untilCPUNs - fromNs : 0;
  const int count = looks != nullptr ? looks->count : 0;
  // The rates count the looks that found the thread running: one that
  // found it elsewhere (most often a look that came after the thread's
  // end, decided while it ran its last phase) sampled nothing of its CPU.
  uint8_t found[kMaxLooks];
  int foundCount = 0;
  for (int i = 0; i < count; i++) {
    if (looks->frames[i] > 0) {
      found[foundCount++] = looks->bins[i];
    }
  }
  YoungLookRates::addYouth(found, foundCount, usedNs);
  double weightsNs = 0;
  for (int i = 0; i < foundCount; i++) {
    weightsNs += YoungLookRates::standsForNs(found[i]);
  }
  // All it used since its youth began is in what the looks share: what was
  // carried and what waits for the next sample alike.
  threadInfo->myCarriedCPUNs = 0;
  if (weightsNs <= 0) {
    // No look found it running: as a carried interval, it waits for a
    // sample that does, or for its end.
    if (usedNs < CPUSampler::kMaxDeltaNs) {
      threadInfo->myCarriedCPUNs = usedNs;
    }
    threadInfo->myLastChargedFrame = 0;
  } else if (usedNs < CPUSampler::kMaxDeltaNs) {
    // Each share rounded down, the last look's taking what is left, so
    // that the shares add up to what it used.
    int64_t leftNs = usedNs;
    int last = count - 1;
    while (looks->frames[last] <= 0) {
      last--;
    }
    for (int i = 0; i <= last; i++) {
      if (looks->frames[i] <= 0) {
        continue;
      }
      const int64_t shareNs =
          i == last ? leftNs
                    : static_cast<int64_t>(static_cast<double>(usedNs) *
                                           (YoungLookRates::standsForNs(looks->bins[i]) / weightsNs));
      leftNs -= shareNs;
      bookCPU(threadInfo, looks->frames[i], looks->wallNs[i], shareNs);
      threadInfo->myRunningSamples.add(looks->frames[i], shareNs);
    }
  }
  freeLooks(threadInfo);
  threadInfo->myYoungFromCPUNs = untilCPUNs;
  if (threadInfo->myLastCPUTimeNs == ThreadInfo::kNoCPUReading || untilCPUNs > threadInfo->myLastCPUTimeNs) {
    threadInfo->myLastCPUTimeNs = untilCPUNs;
  }
}

void YoungThreads::forgetLooks(ThreadInfo* threadInfo) {
  Looks* looks = looksOf(threadInfo, false);
  if (looks != nullptr) {
    looks->owner = nullptr;
    looksOf(threadInfo, true);
  }
}
