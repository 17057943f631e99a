#include "engines/CPUSampler.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "database/DB.h"
#include "database/DBRecords.h"
#include "engines/AgentEventWork.h"
#include "engines/ClassLoadingProbe.h"
#include "engines/Filter.h"
#include "engines/KFrameStorage.h"
#include "engines/KMethod.h"
#include "engines/MountedVirtualThreads.h"
#include "engines/StackCapture.h"
#include "engines/ThreadInfo.h"
#include "foundation/AgentThreadPacing.h"
#include "foundation/Globals.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KAssert.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KSet.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

namespace {

// Handed over once at start-up; tests change it between passes.
std::atomic<int> ourSamplingPeriodMs(CPUSampler::kDefaultSamplingPeriodMs);

int methodFlagsOfFrame(int frame) {
  return ourDB->methodTable->getRecord(ourFrameStorage.getMethodIndex(frame))->flags;
}

bool isCallbackClassMethod(int frame) { return isCallbackClassMethodIndex(ourFrameStorage.getMethodIndex(frame)); }

}  // namespace

bool CPUSampler::isSampling(jlong status) {
  return (status & CPU_TIMES_BIT) != 0 && (status & CPU_COUNTS_BIT) == 0;
}

int CPUSampler::innermostProfiledFrame(int frame) {
  int agentFrame = 0;
  while (frame > 0 && (methodFlagsOfFrame(frame) & kMethodAgentCallback) != 0) {
    if (isCallbackClassMethod(frame)) {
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

// A thread that used more CPU than this since the previous pass may be
// waiting for a CPU rather than for work: it goes into the pass's capture
// of one moment even when it was off a CPU at the reading, since the VM
// could take its stack alone only once the thread runs again.
constexpr int64_t kBusyIntervalNs = 1000000;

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

  // Whether the capture may have cut a stack it returned with frameCount
  // frames (it filled the room and the room could have been larger).
  bool isCut(int frameCount) const { return frameCount >= myFrames && myFrames < CPUSampler::kMaxFramesPerThread; }

  // Each stack of a pass, then the pass's end.
  void observe(int frameCount) {
    myCut |= isCut(frameCount);
    if (frameCount > myDeepest) {
      myDeepest = frameCount;
    }
  }
  void endPass() {
    const bool cut = myCut;
    myCut = false;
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
  bool myCut = false;
};

CaptureDepth ourCaptureDepth;

// The charging rule of doThreadSample with the CPU clock already read: the
// CPU interval since the clock's previous sample, and carriedNs besides, go
// to frame and its callers on the rows of rows, the wall delta where a
// wall-time method lies on the path. clock and rows are one thread but for
// a virtual thread, whose CPU is its carrier's.
void chargeCPU(ThreadInfo* rows, int frame, int64_t wallDeltaNs, int64_t cpuDelta);

void chargeSample(ThreadInfo* clock, ThreadInfo* rows, int frame, int64_t wallDeltaNs, int64_t nowNs,
                  int64_t carriedNs) {
  const int64_t lastNs = clock->myLastCPUTimeNs;
  const int64_t cpuDelta = (lastNs == ThreadInfo::kNoCPUReading ? 0 : nowNs - lastNs) + carriedNs;
  clock->myLastCPUTimeNs = nowNs;
  if (clock == rows) {
    clock->myLastChargedFrame = frame;  // a carrier's own interval too: its end is not charged
  }
  chargeCPU(rows, frame, wallDeltaNs, cpuDelta);
}

// cpuDelta to frame and its callers on the rows of rows, the wall delta
// where a wall-time method lies on the path; nothing on a wait method.
void chargeCPU(ThreadInfo* rows, int frame, int64_t wallDeltaNs, int64_t cpuDelta) {
  if (frame == 0 || (methodFlagsOfFrame(frame) & kMethodWait) != 0) {
    return;
  }
  const int64_t maxDelta = wallDeltaNs > cpuDelta ? wallDeltaNs : cpuDelta;
  int64_t delta = cpuDelta;
  const int stamp = ourDB->myCurrentStamp;
  for (int f = frame; f != 0; f = ourFrameStorage.getParent(f)) {
    if ((methodFlagsOfFrame(f) & kMethodWallTime) != 0) {
      rows->myNeedsWallTimeCorrection = true;
      delta = maxDelta;
    }
    CPUProfilingRecord* record = rows->getCPUProfilingRecord(f, true);
    if (record == nullptr) {
      continue;  // no TFI left for this frame (logged); its callers still count
    }
    if (delta >= 1 && delta < CPUSampler::kMaxDeltaNs) {
      record->time += delta;
      record->stamp = stamp;
    }
  }
}

// Whether a stack stands in native code of the thread's own: a native
// method on top (a JNI native, or one whose body is in the VM, as the
// management natives that read a thread's CPU clock are), or, with no Java
// frame, a thread in native state. Not the agent's: a Java method on top of
// a thread in native state is one in an event of the agent, and the
// Callback class's natives (not the wrapped natives of the application)
// are the agent's too. There the thread waits for the agent, for ourLock
// mostly, which the pass itself holds, in the middle of Java code, where a
// system call of its own would not have stopped it; it is charged as in
// Java code. Carried instead, the intervals of a thread that often calls
// the agent (a J2EE call recorded at each JDBC call, an exception at each
// lookup) waited for a capture that never found it elsewhere, and were
// lost when it ended. VirtualThread.mount, unmount or yieldContinuation on
// top stands for the VM's mount or unmount transition that the VM hides
// above it: there a carrier waits, mostly for a reader of virtual threads
// (this sampler's own questions hold every transition up), as in a system
// call.
bool stoppedInOwnNativeCode(JNIEnv* jni, const jvmtiStackInfo& stack) {
  if (stack.frame_count == 0) {
    return (stack.state & JVMTI_THREAD_STATE_IN_NATIVE) != 0;
  }
  if (MountedVirtualThreads::isTransitionMethod(stack.frame_buffer[0].method)) {
    return true;
  }
  if (stack.frame_buffer[0].location != -1) {
    return false;
  }
  const int method = getMethodByID(jni, stack.frame_buffer[0].method);
  if (method == 0) {
    return true;
  }
  const MethodRecord* record = ourDB->methodTable->getRecord(method);
  if ((record->flags & kMethodAgentCallback) == 0) {
    return true;
  }
  const StringRecord* name = ourDB->stringTable->findRecord(record->nameSid);
  return name != nullptr && name->body != nullptr && KString::startsWith(name->body, ourNativeMethodPrefix);
}

// Sets the interval since the clock's previous sample aside for owner (as
// without a sample, the first one carries nothing) and starts the next one
// at nowNs.
void carryInterval(ThreadInfo* clock, ThreadInfo* owner, int64_t nowNs) {
  const int64_t delta = clock->myLastCPUTimeNs == ThreadInfo::kNoCPUReading ? 0 : nowNs - clock->myLastCPUTimeNs;
  if (delta > 0 && delta < CPUSampler::kMaxDeltaNs) {
    owner->myCarriedCPUNs += delta;
  }
  clock->myLastCPUTimeNs = nowNs;
}

int64_t takeCarriedIntervals(ThreadInfo* owner) {
  const int64_t carried = owner->myCarriedCPUNs;
  owner->myCarriedCPUNs = 0;
  return carried;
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

// A thread's stack as a pass sees it: captured now, or kept from the capture
// that last found the thread, when the thread has not run since and so
// stands where it stood then. The charging rule asks either the same three
// questions, and a kept stack answers them as a new capture of it would: the
// frame of a stack is the path of the methods JVMTI names, so a wall-time
// method is on the stack exactly when one is on that path, and whether a
// capture of it would be cut follows from its depth and the room asked for
// now. A captured stack remembers what it was asked, which is what the
// thread then keeps: its frame when it was translated, or else the answer
// that no wall-time method is on it, good until the filters are reloaded.
class PassStack {
 public:
  PassStack(JNIEnv* jni, const jvmtiStackInfo& captured)
      : myCaptured(&captured),
        myDepth(captured.frame_count),
        myInNativeCode(stoppedInOwnNativeCode(jni, captured)),
        myFrame(-1),
        myWallTime(kUnknown),
        myCarrier(false) {}

  static PassStack kept(const ThreadInfo& threadInfo) {
    PassStack stack;
    stack.myDepth = threadInfo.myKeptStackDepth;
    stack.myInNativeCode = threadInfo.myKeptStackInNativeCode;
    stack.myFrame = threadInfo.myKeptStackFrame;
    stack.myWallTime = stack.myFrame < 0 ? kNo : kUnknown;
    return stack;
  }

  // Only the thread itself moves in or out of native code, and a kept
  // stack's thread has not run.
  bool inNativeCode() const { return myInNativeCode; }

  const jvmtiStackInfo* captured() const { return myCaptured; }
  // The stack was charged to the virtual thread it carries.
  void markCarrier() { myCarrier = true; }

  // The frame count a capture with the room asked for now returns.
  int capturedDepth() const {
    return myCaptured != nullptr || myDepth < ourCaptureDepth.frames() ? myDepth : ourCaptureDepth.frames();
  }

  bool isCut() const { return ourCaptureDepth.isCut(capturedDepth()); }

  bool hasWallTimeMethod(JNIEnv* jni) {
    if (myWallTime == kUnknown) {
      bool found = false;
      if (myCaptured != nullptr) {
        found = ::hasWallTimeMethod(jni, *myCaptured);
      } else {
        for (int f = myFrame; f > 0 && !found; f = ourFrameStorage.getParent(f)) {
          found = (methodFlagsOfFrame(f) & kMethodWallTime) != 0;
        }
      }
      myWallTime = found ? kYes : kNo;
    }
    return myWallTime == kYes;
  }

  // The frame of the whole stack, agent frames included.
  int frame(JNIEnv* jni) {
    if (myFrame < 0) {
      // Kept without a frame: a stack in native code without wall-time
      // methods, whose interval is only ever carried.
      KASSERT(myCaptured != nullptr);
      myFrame = ourFrameStorage.fillCurrentFrameJVMTIFromStackInfo(jni, *myCaptured, nullptr);
    }
    return myFrame;
  }

  // What the thread keeps of a stack just captured and charged: nothing
  // when the stack may be cut (a larger room could show more), when its
  // clocks were not read before the capture, or when it was not translated
  // and is not a stack in native code found without wall-time methods (the
  // one kind whose charge never needs the path: its interval is carried).
  void keepFor(ThreadInfo* threadInfo) const {
    KASSERT(myCaptured != nullptr);
    threadInfo->myKeptStackRunStamp = kNoRunStamp;
    if (myCarrier || isCut() || threadInfo->myCapturePass != ourPassNumber ||
        (myFrame < 0 && (myWallTime != kNo || !myInNativeCode))) {
      return;
    }
    threadInfo->myKeptStackRunStamp = threadInfo->myCaptureRunStamp;
    threadInfo->myKeptStackDepth = myDepth;
    threadInfo->myKeptStackInNativeCode = myInNativeCode;
    threadInfo->myKeptStackFrame = myFrame;
    threadInfo->myKeptStackFilters = Filter::ourGeneration;
  }

 private:
  enum Answer { kUnknown, kNo, kYes };

  PassStack()
      : myCaptured(nullptr), myDepth(0), myInNativeCode(false), myFrame(-1), myWallTime(kUnknown), myCarrier(false) {}

  const jvmtiStackInfo* myCaptured;
  int myDepth;
  bool myInNativeCode;
  int myFrame;
  Answer myWallTime;
  bool myCarrier;
};

// Whether the stack a thread kept is still where it stands: the thread has
// not run since the clocks were read before that capture. Any doubt (no run
// stamp, a clock that cannot be read, filters reloaded since the stack was
// found without wall-time methods) sends it to the capture.
bool keptStackHolds(const ThreadInfo& threadInfo, const ThreadClocks& now) {
  return threadInfo.myKeptStackRunStamp != kNoRunStamp && now.runStamp != kNoRunStamp && now.cpuNs != 0 &&
         now.runStamp == threadInfo.myKeptStackRunStamp &&
         (threadInfo.myKeptStackFrame >= 0 || threadInfo.myKeptStackFilters == Filter::ourGeneration);
}

// The frame a charge goes to: the stack's profiled frame, or, while the OS
// thread whose clock measured the interval is in one of the agent's event
// handlers, the agent's event frame below it (AgentEventWork.h): the
// handler's time is the agent's, not the self time of the method that
// threw or caught.
int agentOrStackFrame(const ThreadInfo& clock, int frame) {
  return frame > 0 && AgentEventWork::inEventWork(clock) ? AgentEventWork::eventFrame(frame) : frame;
}

// The charging rule of a pass, one for a platform thread's own stack and for
// the stack of the virtual thread a carrier carried. clock: the thread whose
// CPU clock measured the interval, read by readClocksBeforeCapture (the
// carrier). owner: the thread whose rows get the charge and that keeps what
// is carried for it (the virtual thread; ourOldestDeadThreads when that one
// has ended since its stack was read, which is never found again and so
// carries nothing). ownClockNs, when given: a carrier's own clock now (its
// CPU less its carrying stretches), which measures its interval instead.
void chargeStack(JNIEnv* jni, ThreadInfo* clock, ThreadInfo* owner, PassStack& stack, int64_t wallDeltaNs,
                 const int64_t* ownClockNs = nullptr) {
  // A thread that started after the clocks were read counts as off the
  // CPU: nothing says where it was running.
  const bool known = clock->myCapturePass == ourPassNumber;
  const bool running = known && clock->myRunningAtCapture;
  const int64_t nowNs = ownClockNs != nullptr ? *ownClockNs
                        : known              ? clock->myCaptureCPUTimeNs
                                             : ourThreadClocks(clock->myNativeThreadID).cpuNs;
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
  // meant to show such waits.
  if (!running && inNativeCode && owner != ourOldestDeadThreads && (stack.isCut() || !stack.hasWallTimeMethod(jni))) {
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
    chargeSample(clock, owner, frame, wallDeltaNs, nowNs, carriedNs);
  }
}

// The part of a carrier's interval that its virtual threads used, by the
// rule of chargeStack: to the stack of the virtual thread the pass read on
// it (owner; ourOldestDeadThreads when it has ended since), unless that
// stack stands in native code with the carrier off a CPU, is cut, or has no
// profiled frame; then it is carried, on the carrier, to the next reading
// that finds one of its virtual threads in Java code, which stands for the
// work the carrier did for virtual threads meanwhile. stack null: no
// virtual thread read, or none whose stack tells its work.
void chargeCarrying(JNIEnv* jni, ThreadInfo* carrier, ThreadInfo* owner, PassStack* stack, bool running,
                    int64_t intervalNs, int64_t wallDeltaNs) {
  if (stack == nullptr || stack->isCut()) {
    carrier->myCarriedVirtualNs += intervalNs;
    return;
  }
  if (intervalNs == 0 && carrier->myCarriedVirtualNs == 0 && !stack->hasWallTimeMethod(jni)) {
    return;
  }
  const bool inNativeCode = stack->inNativeCode();
  if (!running && inNativeCode && !stack->hasWallTimeMethod(jni)) {
    carrier->myCarriedVirtualNs += intervalNs;
    carrier->myCarriedSamples++;
    return;
  }
  const int frame = agentOrStackFrame(*carrier, CPUSampler::innermostProfiledFrame(stack->frame(jni)));
  if (frame == 0) {
    carrier->myCarriedVirtualNs += intervalNs;
    return;
  }
  int64_t cpuNs = intervalNs;
  if (!inNativeCode) {
    cpuNs += carrier->myCarriedVirtualNs;
    carrier->myCarriedVirtualNs = 0;
  }
  carrier->myChargedSamples++;
  chargeCPU(owner, frame, wallDeltaNs, cpuNs);
}

// A carrier while the mount events tell its carrying stretches: the CPU its
// clock counted in them since the last pass is its virtual threads' and goes
// by chargeCarrying; the rest is its own (scheduling, parking, freezing and
// thawing the threads' stacks), measured on a clock that counts only that,
// and goes by chargeStack's rule, as a platform thread's: to its own stack
// when the capture finds it in its own code, carried while it is found off
// a CPU in native code (parked, mostly). A capture that finds it carrying a
// virtual thread finds this OS thread running that thread's Java code, whose
// frames the VM hides from the carrier's stack: what it carried for itself
// and its interval since go with the virtual thread's, as a platform
// thread's go to its next Java code.
void sampleCarrier(JNIEnv* jni, ThreadInfo* carrier, const MountedVirtualThreads::Reading* reading,
                   PassStack& stack, int64_t wallDeltaNs) {
  const bool known = carrier->myCapturePass == ourPassNumber;
  const bool running = known && carrier->myRunningAtCapture;
  const int64_t clockNs = known ? carrier->myCaptureCPUTimeNs : ourThreadClocks(carrier->myNativeThreadID).cpuNs;
  // The stretches are read after the clock: one that ended in between
  // counts a little beyond the clock reading, which the next pass gives
  // back to the carrier's own clock. The count never goes back.
  const int64_t carryingNs = MountedVirtualThreads::carryingCPUNs(*carrier, clockNs);
  int64_t intervalNs = 0;
  if (carryingNs > carrier->mySampledCarryingNs) {
    if (carrier->mySampledCarryingNs >= 0 && carryingNs - carrier->mySampledCarryingNs < CPUSampler::kMaxDeltaNs) {
      intervalNs = carryingNs - carrier->mySampledCarryingNs;
    }
    carrier->mySampledCarryingNs = carryingNs;
  }
  const int64_t ownClockNs = clockNs - carrier->mySampledCarryingNs;
  const jvmtiStackInfo* captured = stack.captured();
  const bool carryingAtCapture = captured != nullptr && MountedVirtualThreads::holdsContinuationFrames(*captured);
  const bool carried = reading != nullptr && reading->vthread != nullptr;
  if (carried || carryingAtCapture) {
    stack.markCarrier();
  }
  if (carryingAtCapture) {
    carryInterval(carrier, carrier, ownClockNs);
    carrier->myCarriedVirtualNs += takeCarriedIntervals(carrier);
  }
  if (carried && reading->stack.frame_count >= 0 && !reading->owner->myDisabled) {
    ourCaptureDepth.observe(reading->stack.frame_count);
    PassStack mounted(jni, reading->stack);
    chargeCarrying(jni, carrier, reading->owner, &mounted, running, intervalNs, wallDeltaNs);
  } else {
    chargeCarrying(jni, carrier, nullptr, nullptr, running, intervalNs, wallDeltaNs);
  }
  if (!carryingAtCapture) {
    chargeStack(jni, carrier, carrier, stack, wallDeltaNs, &ownClockNs);
  }
}

// Charges one thread's stack at a pass, after readClocksBeforeCapture. A
// carrier's interval is split by sampleCarrier where the mount events are
// followed; without them all of it goes to the virtual thread it carried
// when the pass read the mounted threads, on that thread's stack then, and
// nothing to its own frames; a carrier caught carrying one the pass did not
// read is not sampled this time (its next sample covers both intervals).
// Neither keeps its stack.
void sampleThread(JNIEnv* jni, ThreadInfo* threadInfo, PassStack& stack, int64_t wallDeltaNs) {
  const MountedVirtualThreads::Reading* reading = MountedVirtualThreads::readingOf(threadInfo);
  const jvmtiStackInfo* captured = stack.captured();
  if (reading != nullptr || (captured != nullptr && MountedVirtualThreads::learn(jni, threadInfo, captured->thread))) {
    threadInfo->mySampledAsCarrier = true;
    if (MountedVirtualThreads::carryingFollowed()) {
      sampleCarrier(jni, threadInfo, reading, stack, wallDeltaNs);
      return;
    }
    if (reading != nullptr && reading->vthread != nullptr) {
      stack.markCarrier();
      if (reading->stack.frame_count >= 0 && !reading->owner->myDisabled) {
        ourCaptureDepth.observe(reading->stack.frame_count);
        PassStack mounted(jni, reading->stack);
        chargeStack(jni, threadInfo, reading->owner, mounted, wallDeltaNs);
      }
      return;
    }
    if (captured != nullptr && MountedVirtualThreads::holdsContinuationFrames(*captured)) {
      stack.markCarrier();
      return;
    }
  }
  chargeStack(jni, threadInfo, threadInfo, stack, wallDeltaNs);
}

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

}  // namespace

void doThreadSample(ThreadInfo* threadInfo, int frame, int64_t wallDeltaNs) {
  chargeSample(threadInfo, threadInfo, frame, wallDeltaNs, getThreadCPUTimeNs(threadInfo->myNativeThreadID), 0);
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
  threadInfo->myLastChargedFrame = 0;
  if (threadInfo->myVirtual || threadInfo->myNativeThreadID == 0 || isCarrier(*threadInfo)) {
    threadInfo->myLastCPUTimeNs = ThreadInfo::kNoCPUReading;
    return;
  }
  // A thread that has gone reads 0: it never runs again, so it is never
  // charged from this reading.
  threadInfo->myLastCPUTimeNs = ourThreadClocks(threadInfo->myNativeThreadID).cpuNs;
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
  // As if a pass found the thread where its last sample did: the interval
  // goes where that sample charged one. After a sample that carried it
  // (the thread stood off a CPU in native code, where it was stopped, not
  // where it ran), where it ran since is not known, and what was carried
  // waited for a capture in Java code that never comes.
  // A pass between the reading and ourLock has charged the interval: it
  // reads 0 or less here.
  const int64_t intervalNs = std::max<int64_t>(endCPUNs - threadInfo->myLastCPUTimeNs, 0);
  const int64_t carriedNs = takeCarriedIntervals(threadInfo);
  threadInfo->myLastCPUTimeNs = endCPUNs;
  const int lastFrame = threadInfo->myLastChargedFrame;
  if (lastFrame > 0 && intervalNs > 0) {
    chargeCPU(threadInfo, lastFrame, 0, intervalNs);
  }
  const int64_t unplacedNs = (lastFrame > 0 ? 0 : intervalNs) + carriedNs;
  if (unplacedNs > 0) {
    chargeCPU(threadInfo, ourFrameStorage.getEndedBetweenSamplesFrame(), 0, unplacedNs);
  }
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
      threadInfo->myOnCPUAtReading = now.cpuNs - threadInfo->myCaptureCPUTimeNs > kBusyIntervalNs;
      threadInfo->myKeptStackPass = keptStackHolds(*threadInfo, now) ? ourPassNumber : 0;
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
      // Many threads of a pool wake for a moment within the window and
      // wait again; a reading right after this one tells those that are
      // still on a CPU. It only sorts the capture: the charge keeps the
      // reading above.
      if (threadInfo->myRunningAtCapture && !threadInfo->myOnCPUAtReading) {
        threadInfo->myOnCPUAtReading = ourThreadClocks(threadInfo->myNativeThreadID).runStamp != now.runStamp;
      }
    } else {
      threadInfo->myOnCPUAtReading |= threadInfo->myRunningAtCapture;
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
    PassStack captured(jni, stack);
    sampleThread(jni, threadInfo, captured, wallDeltaNs);
    captured.keepFor(threadInfo);
  }
}

void CPUSampler::samplingPass(JNIEnv* jni, int64_t wallDeltaNs) {
  JVMTIStackSource source;
  samplingPass(jni, wallDeltaNs, &source);
}

namespace {

// The threads a pass found in a Callback method, captured once more after
// it let go of ourLock, and the method each stood in then; only the sampler
// thread uses them.
constexpr int kMaxDeferredThreads = 16;
jthread ourDeferredThreads[kMaxDeferredThreads];
jmethodID ourDeferredCallbacks[kMaxDeferredThreads];
int ourDeferredCount = 0;
KImmortal<KVector<jvmtiFrameInfo>> ourDeferredFramesCell(CPUSampler::kMinCaptureFrames);
KVector<jvmtiFrameInfo>& ourDeferredFrames = ourDeferredFramesCell.myValue;
// How long the application's threads get to leave the agent's callbacks
// before the deferred capture, and how often it is tried.
constexpr jlong kDeferredWaitMs = 1;
constexpr int kDeferredTries = 3;

// Whether the stack stands in a method of the agent's Callback class: the
// thread is in a callback of instrumented code (in a J2EE native, mostly),
// and most likely waiting there for ourLock, which the pass holds.
bool caughtInCallback(JNIEnv* jni, const jvmtiStackInfo& stack) {
  if (stack.frame_count <= 0) {
    return false;
  }
  const int method = getMethodByID(jni, stack.frame_buffer[0].method);
  return method != 0 && isCallbackClassMethodIndex(method);
}

// caughtInCallback for the captures made without ourLock: the method
// registry may not be asked there (an application thread may be adding to
// it under the lock), so the top method's id is only compared with those
// the pass found Callback methods under the lock. A Callback method the
// pass did not meet counts as the thread's own code: the thread is then
// charged on that capture, under the lock, as any other.
bool stillInCallback(const jvmtiStackInfo& stack) {
  if (stack.frame_count <= 0) {
    return false;
  }
  for (int i = 0; i < ourDeferredCount; i++) {
    if (ourDeferredCallbacks[i] == stack.frame_buffer[0].method) {
      return true;
    }
  }
  return false;
}

// Whether a deferred thread, its stack read again, still waits in the
// agent: in a Callback method (by the ids the pass learnt under ourLock,
// see stillInCallback), or in one of the agent's event handlers, asked
// under ourLock, which keeps the thread's ThreadInfo from going (a thread
// that ended is in none).
bool stillInAgent(jthread thread, const jvmtiStackInfo& stack) {
  if (stillInCallback(stack)) {
    return true;
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  const ThreadInfo* threadInfo = getThreadInfoJVMTI(thread);
  return threadInfo != nullptr && AgentEventWork::inEventWork(*threadInfo);
}

// Sets the thread's sample aside for chargeDeferredSamples; false when it is
// to be charged now (no VM, a carrier, no room left).
bool deferSample(JNIEnv* jni, ThreadInfo* threadInfo, const jvmtiStackInfo& stack) {
  if (jni == nullptr || ourJVMTI == nullptr || ourDeferredCount == kMaxDeferredThreads ||
      MountedVirtualThreads::readingOf(threadInfo) != nullptr) {
    return false;
  }
  const bool inCallback = caughtInCallback(jni, stack);
  if (!inCallback && !AgentEventWork::inEventWork(*threadInfo)) {
    return false;
  }
  jthread thread = jni->NewLocalRef(stack.thread);
  if (thread == nullptr) {
    return false;
  }
  threadInfo->myKeptStackRunStamp = kNoRunStamp;
  // Only a Callback method is remembered: a thread deferred in an event
  // handler has the application's method on top, which must not later pass
  // for a callback; its retries ask the handler's mark instead.
  ourDeferredCallbacks[ourDeferredCount] = inCallback ? stack.frame_buffer[0].method : nullptr;
  ourDeferredThreads[ourDeferredCount++] = thread;
  return true;
}

// The pass's work under ourLock: clocks, capture, charges. A thread caught
// in the agent's Callback class, or in one of its event handlers, mostly
// waits there for the pass itself: every
// thread that calls into the agent at the rate of JDBC calls would be found
// there at every pass, and the whole interval of work before it booked on
// the callback (or, left out, on the instrumented method's self time). Its
// sample is deferred to a capture made once the pass has let the lock go.
void passUnderLock(JNIEnv* jni, int64_t wallDeltaNs, CPUSampler::StackSource* source) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (!CPUSampler::isSampling(ourStatus)) {
    return;
  }
  MountedVirtualThreads::resolve(jni);
  CPUSampler::readClocksBeforeCapture();
  // The threads on a CPU at the clock reading first, then the others, in
  // one walk over the set.
  ourCaptureList.clear();
  ourQuietThreads.clear();
  KSet<ThreadInfo*>::Iterator listed(&ourAllThreadInfos);
  while (listed.hasNext()) {
    ThreadInfo* threadInfo = listed.next();
    threadInfo->myCaptureIndex = -1;
    if (threadInfo->myDisabled || threadInfo->myKeptStackPass == ourPassNumber || threadInfo->myThreadRef == nullptr) {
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
    if (threadInfo->myDisabled) {
      continue;
    }
    if (threadInfo->myKeptStackPass == ourPassNumber) {
      PassStack kept = PassStack::kept(*threadInfo);
      ourCaptureDepth.observe(kept.capturedDepth());
      sampleThread(jni, threadInfo, kept, wallDeltaNs);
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
    if (deferSample(jni, threadInfo, stack)) {
      continue;
    }
    PassStack stackNow(jni, stack);
    sampleThread(jni, threadInfo, stackNow, wallDeltaNs);
    stackNow.keepFor(threadInfo);
  }
  ourCaptureDepth.endPass();
}

// A short wait of the sampler thread between giving up ourLock and the
// deferred captures: on its own monitor, like its other waits (a thread in
// sleep() would hold up the VM's exit). A caller that does not hold the
// monitor (a test driving passes) does not wait. False when the agent's
// threads are stopping.
bool waitForDeferredThreads() {
  if (agentThreadsStopping()) {
    return false;
  }
  if (ourJVMTISamplerLock != nullptr) {
    (void)ourJVMTI->RawMonitorWait(ourJVMTISamplerLock, kDeferredWaitMs);
  }
  return !agentThreadsStopping();
}

// Charges the deferred samples, each on a capture of its thread made
// without ourLock once it had a moment to get back into its own code; a
// thread still in a callback after a few tries is charged there (the
// callback is then really what it spends its time in). The interval is the
// one the pass read; a thread that ended meanwhile is not charged.
void chargeDeferredSamples(JNIEnv* jni, int64_t wallDeltaNs) {
  const int depth = ourCaptureDepth.frames();
  while (ourDeferredFrames.size() < depth) {
    ourDeferredFrames.add(jvmtiFrameInfo{});
  }
  for (int i = 0; i < ourDeferredCount; i++) {
    jthread thread = ourDeferredThreads[i];
    jvmtiStackInfo stack{thread, 0, ourDeferredFrames.data(), 0};
    bool read = false;
    for (int tries = 0; tries < kDeferredTries; tries++) {
      if (!waitForDeferredThreads()) {
        break;
      }
      read = ourJVMTI->GetStackTrace(thread, 0, depth, stack.frame_buffer, &stack.frame_count) ==
                 JVMTI_ERROR_NONE &&
             ourJVMTI->GetThreadState(thread, &stack.state) == JVMTI_ERROR_NONE;
      if (!read || !stillInAgent(thread, stack)) {
        break;
      }
    }
    LockHolder holder(&ourLock, LOCK_PLACE);
    if (!CPUSampler::isSampling(ourStatus)) {
      break;
    }
    ThreadInfo* threadInfo = read ? getThreadInfoJVMTI(thread) : nullptr;
    if (threadInfo != nullptr && !threadInfo->myDisabled && threadInfo->myCapturePass == ourPassNumber &&
        (stack.state & JVMTI_THREAD_STATE_ALIVE) != 0) {
      PassStack again(jni, stack);
      sampleThread(jni, threadInfo, again, wallDeltaNs);
    }
  }
  for (int i = 0; i < ourDeferredCount; i++) {
    jni->DeleteLocalRef(ourDeferredThreads[i]);
  }
  ourDeferredCount = 0;
}

}  // namespace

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
  MountedVirtualThreads::read(jni, ourCaptureDepth.frames(), ourThreadClocks);
  ourDeferredCount = 0;
  localFrame.ensure(kMaxDeferredThreads);
  passUnderLock(jni, wallDeltaNs, source);
  if (ourDeferredCount > 0) {
    chargeDeferredSamples(jni, wallDeltaNs);
  }
}

int CPUSampler::captureFrames() {
  return ourCaptureDepth.frames();
}

void CPUSampler::afterCapture(const jvmtiStackInfo* stacks, int count) {
  for (int i = 0; i < count; i++) {
    ourCaptureDepth.observe(stacks[i].frame_count);
  }
  ourCaptureDepth.endPass();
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
      ThreadInfo::freeEndedVirtualThreads();
      continue;
    }
    MountedVirtualThreads::setUpOnce(jni);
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
    // Between passes: no pass holds a virtual thread's ThreadInfo now.
    ThreadInfo::freeEndedVirtualThreads();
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
