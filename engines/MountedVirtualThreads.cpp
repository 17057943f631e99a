#include "engines/MountedVirtualThreads.h"

#include <atomic>
#include <cstring>

#include "engines/ThreadInfo.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KVector.h"

namespace {

MountedVirtualThreads::Queries ourQueries = {nullptr, nullptr, nullptr};
bool ourSetUpDone = false;

// Continuation.enter (under a virtual thread's own frames, seen on a carrier
// caught mid-mount) and Continuation.run (under them on the carrier's side);
// VirtualThread.run(Runnable), the JDK's frame around a virtual thread's
// task.
jmethodID ourContinuationEnter = nullptr;
jmethodID ourContinuationRun = nullptr;
jmethodID ourVirtualThreadRun = nullptr;
jmethodID ourMount = nullptr;
jmethodID ourUnmount = nullptr;
jmethodID ourYieldContinuation = nullptr;

std::atomic<bool> ourCarryingFollowed(false);

// A reader that finds the sequence moving this many times in a row takes
// the closed stretches alone (never a stretch twice): the carrier mounts
// and unmounts faster than the sampler can read two numbers, or stopped
// halfway, and the next pass reads again.
constexpr int kCarryingReadTries = 64;

struct Carrier {
  jthread ref;  // a global reference of the sampler's own
  int64_t nativeID;
  int64_t runStamp;  // at its last reading
  ThreadInfo* info;  // found by resolve for the current pass
  int frameOffset;  // of its reading's frames in ourFrames
  MountedVirtualThreads::Reading reading;
};

KImmortal<KVector<Carrier>> ourCarriersCell(16);
KVector<Carrier>& ourCarriers = ourCarriersCell.myValue;

// The readings' frames, one stack after the other; grown (and then moved)
// only while a pass reads deeper stacks or more carriers than ever before.
jvmtiFrameInfo* ourFrames = nullptr;
int ourFramesCapacity = 0;

void ensureFrames(int needed) {
  if (needed <= ourFramesCapacity) {
    return;
  }
  int capacity = ourFramesCapacity > 0 ? ourFramesCapacity : 256;
  while (capacity < needed) {
    capacity *= 2;
  }
  jvmtiFrameInfo* frames = new jvmtiFrameInfo[capacity];
  if (ourFrames != nullptr) {
    std::memcpy(frames, ourFrames, sizeof(jvmtiFrameInfo) * static_cast<size_t>(ourFramesCapacity));
    delete[] ourFrames;
  }
  ourFrames = frames;
  ourFramesCapacity = capacity;
}

// A virtual thread that shows no frame of its task: on top of its
// continuation's entry, its target (the JDK's wrapper of the task) and at
// most VirtualThread.run, it stands in the VM's notifications of its start
// or its end, whose frames the VM hides, or in the agent's start or end
// event, or waiting for a mount or unmount that a reading of another
// carrier holds up. A sampler's own questions make such stops: the reading
// is not a sample of the thread's work. Nor is one in a mount or unmount
// transition (VirtualThread.yieldContinuation, mount or unmount on top, the
// VM's call above them hidden), where those questions hold the thread up
// right where it parks or wakes, whether or not its carrier then runs.
bool notAtWork(const jvmtiFrameInfo* frames, int count) {
  if (count > 0 && MountedVirtualThreads::isTransitionMethod(frames[0].method)) {
    return true;
  }
  return count > 0 && frames[count - 1].method == ourContinuationEnter &&
         (count <= 3 || (count == 4 && frames[0].method == ourVirtualThreadRun));
}

void clearReading(Carrier& carrier) {
  MountedVirtualThreads::Reading& reading = carrier.reading;
  reading.vthread = nullptr;
  reading.owner = nullptr;
  std::memset(&reading.stack, 0, sizeof reading.stack);
  reading.stack.frame_count = -1;
}

}  // namespace

void MountedVirtualThreads::setQueries(const Queries& queries) {
  ourQueries = queries;
}

void MountedVirtualThreads::setUpOnce(JNIEnv* jni) {
  if (!ourSetUpDone && ourQueries.setUp != nullptr) {
    ourQueries.setUp(jni);
  }
  ourSetUpDone = true;
}

void MountedVirtualThreads::read(JNIEnv* jni, int maxFrames, ThreadClocks (*clocks)(int64_t nativeThreadID)) {
  if (ourQueries.mountedOn == nullptr || ourCarriers.empty()) {
    return;
  }
  if (jni->EnsureLocalCapacity(ourCarriers.size() + 16) != JNI_OK) {
    jni->ExceptionClear();
  }
  int used = 0;
  for (int i = 0; i < ourCarriers.size(); i++) {
    Carrier& carrier = ourCarriers.get(i);
    clearReading(carrier);
    carrier.info = nullptr;
    // A carrier that has not run since its last reading carries a thread
    // that has not run either, or none: nothing to charge. Each question
    // holds up every virtual thread's mounts and unmounts.
    const int64_t runStamp = clocks(carrier.nativeID).runStamp;
    if (runStamp != kNoRunStamp && runStamp == carrier.runStamp) {
      continue;
    }
    carrier.runStamp = runStamp;
    jthread vthread = ourQueries.mountedOn(jni, carrier.ref);
    if (vthread == nullptr) {
      continue;
    }
    // The stack right after the question, so that it is that moment's.
    ensureFrames(used + maxFrames);
    carrier.frameOffset = used;
    carrier.reading.vthread = vthread;
    jint count = 0;
    jint state = 0;
    if (ourJVMTI->GetStackTrace(vthread, 0, maxFrames, ourFrames + used, &count) == JVMTI_ERROR_NONE &&
        !notAtWork(ourFrames + used, count) && ourJVMTI->GetThreadState(vthread, &state) == JVMTI_ERROR_NONE) {
      // A native call shows as a native method on top; the state tells a
      // thread blocked at a monitor's entry (mounted while it waits, or
      // while the readings hold up its unmount), whose carrier's interval
      // went elsewhere (the sampler's test for where a thread stopped).
      carrier.reading.stack.thread = vthread;
      carrier.reading.stack.state = state | JVMTI_THREAD_STATE_ALIVE;
      carrier.reading.stack.frame_count = count;
      used += count;
    }
  }
}

void MountedVirtualThreads::resolve(JNIEnv* jni) {
  for (int i = 0; i < ourCarriers.size();) {
    Carrier& carrier = ourCarriers.get(i);
    carrier.info = getThreadInfoJVMTI(carrier.ref);
    if (carrier.info == nullptr) {
      // Ended: its ThreadInfo went at its end event.
      jni->DeleteGlobalRef(carrier.ref);
      carrier = ourCarriers.getLast();
      ourCarriers.removeLast();
      continue;
    }
    Reading& reading = carrier.reading;
    if (reading.vthread != nullptr) {
      // Its rows fold into the oldest dead threads' once it has ended.
      reading.owner = getThreadInfoJVMTI(reading.vthread);
      if (reading.owner == nullptr) {
        reading.owner = ourOldestDeadThreads;
      }
      reading.stack.frame_buffer = ourFrames + carrier.frameOffset;
    }
    i++;
  }
}

const MountedVirtualThreads::Reading* MountedVirtualThreads::readingOf(const ThreadInfo* carrier) {
  for (int i = 0; i < ourCarriers.size(); i++) {
    if (ourCarriers.get(i).info == carrier) {
      return &ourCarriers.get(i).reading;
    }
  }
  return nullptr;
}

int MountedVirtualThreads::askCarrier(JNIEnv* jni, jthread thread) {
  return ourQueries.isCarrier == nullptr ? 0 : ourQueries.isCarrier(jni, thread);
}

bool MountedVirtualThreads::learn(JNIEnv* jni, ThreadInfo* info, jthread thread) {
  KASSERT_OUR_LOCK_HELD();
  if (info->myCarrierAnswer <= 0) {
    return false;
  }
  Carrier carrier;
  carrier.ref = static_cast<jthread>(jni->NewGlobalRef(thread));
  if (carrier.ref == nullptr) {
    jni->ExceptionClear();
    return true;  // a carrier all the same; asked again at its next capture
  }
  carrier.nativeID = info->myNativeThreadID;
  carrier.runStamp = kNoRunStamp;
  carrier.info = info;
  carrier.frameOffset = 0;
  clearReading(carrier);
  ourCarriers.add(carrier);
  return true;
}

void MountedVirtualThreads::setContinuationMethods(const Methods& methods) {
  ourContinuationEnter = methods.continuationEnter;
  ourContinuationRun = methods.continuationRun;
  ourVirtualThreadRun = methods.virtualThreadRun;
  ourMount = methods.mount;
  ourUnmount = methods.unmount;
  ourYieldContinuation = methods.yieldContinuation;
}

bool MountedVirtualThreads::isTransitionMethod(jmethodID method) {
  return method != nullptr && (method == ourMount || method == ourUnmount || method == ourYieldContinuation);
}

// One writer per carrier (its own OS thread), so a sequence count makes the
// two fields one reading: odd while they change.
void MountedVirtualThreads::carryingStarts(ThreadInfo* carrier, int64_t cpuNs) {
  if (cpuNs < 0) {
    return;
  }
  const uint32_t sequence = carrier->myCarryingSequence.load(std::memory_order_relaxed);
  carrier->myCarryingSequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  carrier->myCarryingStartNs.store(cpuNs, std::memory_order_relaxed);
  carrier->myCarryingSequence.store(sequence + 2, std::memory_order_release);
}

void MountedVirtualThreads::carryingEnds(ThreadInfo* carrier, int64_t cpuNs) {
  const int64_t startNs = carrier->myCarryingStartNs.load(std::memory_order_relaxed);
  if (startNs < 0) {
    return;
  }
  const uint32_t sequence = carrier->myCarryingSequence.load(std::memory_order_relaxed);
  carrier->myCarryingSequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  if (cpuNs > startNs) {
    carrier->myCarryingNs.store(carrier->myCarryingNs.load(std::memory_order_relaxed) + (cpuNs - startNs),
                                std::memory_order_relaxed);
  }
  carrier->myCarryingStartNs.store(-1, std::memory_order_relaxed);
  carrier->myCarryingSequence.store(sequence + 2, std::memory_order_release);
}

bool MountedVirtualThreads::carrying(const ThreadInfo& carrier) {
  return carrier.myCarryingStartNs.load(std::memory_order_relaxed) >= 0;
}

void MountedVirtualThreads::setCarryingFollowed(bool followed) {
  ourCarryingFollowed.store(followed, std::memory_order_relaxed);
}

bool MountedVirtualThreads::carryingFollowed() {
  return ourCarryingFollowed.load(std::memory_order_relaxed);
}

int64_t MountedVirtualThreads::carryingCPUNs(const ThreadInfo& carrier, int64_t nowNs) {
  for (int tries = 0; tries < kCarryingReadTries; tries++) {
    const uint32_t before = carrier.myCarryingSequence.load(std::memory_order_acquire);
    const int64_t closedNs = carrier.myCarryingNs.load(std::memory_order_relaxed);
    const int64_t startNs = carrier.myCarryingStartNs.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1) == 0 && carrier.myCarryingSequence.load(std::memory_order_relaxed) == before) {
      return closedNs + (startNs >= 0 && nowNs > startNs ? nowNs - startNs : 0);
    }
  }
  return carrier.myCarryingNs.load(std::memory_order_acquire);
}

bool MountedVirtualThreads::holdsContinuationFrames(const jvmtiStackInfo& stack) {
  for (int i = 0; i < stack.frame_count; i++) {
    const jmethodID method = stack.frame_buffer[i].method;
    if (method != nullptr && (method == ourContinuationEnter || method == ourContinuationRun)) {
      return true;
    }
  }
  return false;
}
