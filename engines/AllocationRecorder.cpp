#include "engines/AllocationRecorder.h"

#include <jvmti.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "database/DB.h"
#include "engines/AllocatingCalls.h"
#include "engines/KFrameStorage.h"
#include "engines/KMethod.h"
#include "engines/ObjectEnumerator.h"
#include "engines/ProfilingSettings.h"
#include "engines/ThreadInfo.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KAssert.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"

namespace {

constexpr jint kNoHint = -1;
constexpr jint kRootFrame = 0;

// The shared source of counts. A thread takes a block of consecutive counts
// from it with one atomic add and hands them to its own allocations
// (nextCount): an add for every allocation moved this cache line between
// the allocating CPUs each time, and on 4 or 8 threads that was most of an
// unrecorded allocation's cost. Relaxed: the count orders nothing else. On
// a line of its own, so that no flag read with every allocation shares it.
struct alignas(64) AllocationCounter {
  std::atomic<int64_t> value{0};
};
AllocationCounter ourAllocationCount;

// The thread's next count, from its block or a new one. A thread's first
// block is one count, and each next one twice the last, up to kCountBlock:
// a thread that allocates little takes less than twice what it uses, one
// that allocates much comes back to the shared counter once per kCountBlock
// allocations. Blocks are disjoint, so no two allocations share a count;
// the counts left in a block when its thread ends are never handed out, and
// the each-N-th objects among them are not recorded (at most
// (kCountBlock - 1) / N + 1 per thread end). The block lives in the
// ThreadInfo, which the hot path has at hand, rather than in a
// thread_local, whose every use from this library costs a call. In the
// start phase all threads share one ThreadInfo, and take their counts one
// by one.
int64_t nextCount(ThreadInfo* info, jvmtiPhase phase) {
  if (phase == JVMTI_PHASE_START) {
    return ourAllocationCount.value.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  if (info->myAllocationCountNext == info->myAllocationCountEnd) {
    const int64_t block = info->myAllocationCountBlock;
    info->myAllocationCountNext = ourAllocationCount.value.fetch_add(block, std::memory_order_relaxed) + 1;
    info->myAllocationCountEnd = info->myAllocationCountNext + block;
    info->myAllocationCountBlock =
        block < AllocationRecorder::kCountBlock / 2 ? block * 2 : AllocationRecorder::kCountBlock;
  }
  return info->myAllocationCountNext++;
}

std::atomic<int> ourLoggedFailures{0};
constexpr int kLoggedFailures = 10;

// GetPhase enters the VM (a thread-state transition each time). The phase
// only moves forward, and the VM-death flag is set in the last event of the
// live phase, before the phase ends: once LIVE has been seen, the flag
// alone tells the rest.
std::atomic<bool> ourLivePhaseSeen{false};

// Set while this thread is inside the recording of an object (the stack
// walk resolves method names through calls that may create objects through
// the redirected JNI table, which must not come back in here), or makes
// objects of the agent's own (OwnObjects).
thread_local bool tlsInside = false;

class InsideGuard {
 public:
  InsideGuard() { tlsInside = true; }
  ~InsideGuard() { tlsInside = false; }
  InsideGuard(const InsideGuard&) = delete;
  InsideGuard& operator=(const InsideGuard&) = delete;
};

// ourLock for a recorded object. Threads that record at once meet here,
// and each hand-over of the blocking mutex costs the waiter a futex sleep
// and wake-up, far longer than the section it waits for (a few tag-map
// calls and two rows); a short spin on the free lock first lets the threads
// pass it on while they stay on their CPUs. Bounded, so a holder that waits
// itself (the VM's tag-map lock during its clean-up after a collection) or
// was preempted costs the waiter a few microseconds of spinning at most.
class RecordingLockHolder {
 public:
  RecordingLockHolder() {
    for (int i = 0; i < kSpins; i++) {
      if (ourLock.tryEnterLock()) {
        return;
      }
      __builtin_ia32_pause();
    }
    ourLock.enterLock();
  }
  ~RecordingLockHolder() { ourLock.exitLock(); }
  RecordingLockHolder(const RecordingLockHolder&) = delete;
  RecordingLockHolder& operator=(const RecordingLockHolder&) = delete;

 private:
  static constexpr int kSpins = 200;
};

// Any thread, no lock needed.
bool failed(const char* what, jvmtiError error) {
  if (error == JVMTI_ERROR_NONE) {
    return false;
  }
  if (ourLoggedFailures.load(std::memory_order_relaxed) < kLoggedFailures &&
      ourLoggedFailures.fetch_add(1, std::memory_order_relaxed) < kLoggedFailures) {
    Logger::message(KString("Allocation not recorded: ") + what + " failed with " + jvmtiErrorText(error), nullptr);
  }
  return true;
}

// False in the phases that record nothing, or when the phase cannot be read.
bool recordingPhase(jvmtiPhase* phase) {
  if (ourLivePhaseSeen.load(std::memory_order_relaxed)) {
    *phase = JVMTI_PHASE_LIVE;
    return true;
  }
  if (ourJVMTI->GetPhase(phase) != JVMTI_ERROR_NONE) {
    return false;
  }
  if (*phase == JVMTI_PHASE_LIVE) {
    ourLivePhaseSeen.store(true, std::memory_order_relaxed);
  }
  return *phase == JVMTI_PHASE_LIVE || *phase == JVMTI_PHASE_START;
}

// The each-N-th half of the decision, which needs no size.
bool takenByCount(int64_t count) {
  if (!ourAllocationRecordingSettings.recordEachEnabled) {
    return false;
  }
  // The Java side may store any number; below 1 there is no "each N-th",
  // and every allocation is taken as with 1.
  const int each = ourAllocationRecordingSettings.recordEach;
  return each <= 1 || count % each == 0;
}

// A hint from instrumented code is a frame number that a Java local held:
// one that names no frame is taken as no hint rather than creating rows
// under a frame that does not exist.
jint checkedHint(jint hint) {
  if (hint == kNoHint || hint == kRootFrame) {
    return hint;
  }
  if (hint < 0 || hint >= ourDB->frameTable->getCapacity() || ourDB->frameTable->findRecord(hint) == nullptr) {
    return kNoHint;
  }
  return hint;
}

// Adds to a saturating 64-bit sum: counts and byte totals of a process that
// runs for years still never wrap to negative.
void addSaturating(int64_t& sum, int64_t value) {
  if (sum > INT64_MAX - value) {
    sum = INT64_MAX;
  } else {
    sum += value;
  }
}

// The weak reference by which the pool learns when a recorded object is
// freed (ObjectEnumerator.h). Made before ourLock and, when the object's row
// did not take it, deleted after it: both calls enter the VM, which may
// hold the thread there for a collection's safepoint, and every event
// handler of the application's threads waits for ourLock.
class RecordedObjectWatch {
 public:
  RecordedObjectWatch(JNIEnv* jni, jobject object) : myJNI(jni), myWeak(jni->NewWeakGlobalRef(object)) {
    if (myWeak == nullptr) {
      // Out of the VM's memory for references: the error is the agent's,
      // not the application's.
      jni->ExceptionClear();
    }
  }
  ~RecordedObjectWatch() {
    if (myWeak != nullptr) myJNI->DeleteWeakGlobalRef(myWeak);
  }
  RecordedObjectWatch(const RecordedObjectWatch&) = delete;
  RecordedObjectWatch& operator=(const RecordedObjectWatch&) = delete;

  jweak get() const { return myWeak; }
  // The pool owns the reference from now on.
  jweak handOver() {
    jweak weak = myWeak;
    myWeak = nullptr;
    return weak;
  }

 private:
  JNIEnv* myJNI;
  jweak myWeak;
};

// Tags a recorded object with its allocation row, beside the generation it
// may have, in the heap tag space, where the heap dumps find it, and hands
// the pool the weak reference by which the sweep learns when it is freed.
// A failure (logged) gives the row back at once and leaves the object
// untagged: the next dumps show it without its allocation site. Under
// ourLock (a generation advance marks tags under it), outside the pool's
// lock.
void tagRecorded(jvmtiEnv* space, jobject object, jlong oldTag, int pureTag, RecordedObjectWatch* watch) {
  const jlong tag = (oldTag & ~static_cast<jlong>(0xffffffffLL)) | static_cast<jlong>(static_cast<uint32_t>(pureTag));
  if (failed("SetTag", space->SetTag(object, tag))) {
    ourObjectEnumerator->return_tag_to_pool(pureTag);
    return;
  }
  ourObjectEnumerator->watch(pureTag, watch->handOver());
}

// Books an object the decision took: its frame, the thread's "allocinfo"
// row and an "allocator" tag, all under ourLock.
jint record(JNIEnv* jni, jobject object, jint hint, jvmtiPhase phase, ThreadInfo* info, jlong size) {
  InsideGuard inside;
  // Declared before the lock holder: deleted, when not handed over, after
  // the lock is released.
  RecordedObjectWatch watch(jni, object);
  RecordingLockHolder holder;
  if (ourVMDeathCalled || (ourStatus & ALLOCATION_RECORDING_BIT) == 0) {
    return hint;
  }
  // An object seen twice (a class defined through JNI is also prepared)
  // keeps its first row: a second one would be watched twice.
  jvmtiEnv* space = heapTagSpace();
  jlong oldTag = 0;
  if (failed("GetTag", space->GetTag(object, &oldTag)) || static_cast<int32_t>(oldTag) > 0) {
    return hint;
  }
  jint frame = kNoHint;
  if (phase == JVMTI_PHASE_START) {
    frame = ourFrameStorage.getStartupFrame();
  } else {
    frame = checkedHint(hint);
    if (frame == kNoHint) {
      frame = ourFrameStorage.fillCurrentFrameJVMTI(jni, nullptr, !info->myVirtual);
      KASSERT_TEXT(frame != kNoHint, "allocatorIndex != -1");
    }
  }
  if (frame == kRootFrame) {
    return kRootFrame;
  }
  AllocInfoRecord* row = info->getAllocInfo(frame);
  if (row == nullptr) {
    return hint;  // thread-frame ids exhausted; createTFI has logged it
  }
  addSaturating(row->count, 1);
  addSaturating(row->bytes, size);
  row->stamp = ourDB->myCurrentStamp;
  if (watch.get() == nullptr) {
    (void)failed("NewWeakGlobalRef", JVMTI_ERROR_OUT_OF_MEMORY);  // counted, left untagged
    return frame;
  }
  const int pureTag = ourObjectEnumerator->store_allocation_info(info, frame);
  if (pureTag > 0) {
    tagRecorded(space, object, oldTag, pureTag, &watch);
  }
  return frame;
}

// The natives of AllocatingCalls whose objects the VM may report itself, once
// VMInit found them; null before.
constexpr int kMaxNatives = 8;
std::atomic<jmethodID> ourReportedNatives[kMaxNatives];

// Method index -> its code reports its allocations; guarded by ourLock.
std::vector<bool>& reportingMethods() {
  static std::vector<bool>* methods = new std::vector<bool>();  // never destroyed: threads may outlive exit
  return *methods;
}

// Object.clone, once VMInit found it; null before.
std::atomic<jmethodID> ourObjectClone{nullptr};

// The class of the thread's last clone() answer and what it selects: a
// loop that copies objects of one class asks the VM for the method once.
// Weak, so that the class can still be unloaded; released at the thread's
// end (AllocationRecorder::threadEnded).
struct LastCopiedClass {
  jweak klass = nullptr;
  bool inheritsObjectClone = false;
};
thread_local LastCopiedClass tlsLastCopied;

// Keeps the class (a local reference, deleted here) and its answer as the
// thread's last; returns the answer.
bool rememberAnswer(JNIEnv* jni, LastCopiedClass* last, jclass klass, bool inherits) {
  const jweak weak = jni->NewWeakGlobalRef(klass);
  jni->DeleteLocalRef(klass);
  if (weak != nullptr) {
    if (last->klass != nullptr) {
      jni->DeleteWeakGlobalRef(last->klass);
    }
    last->klass = weak;
    last->inheritsObjectClone = inherits;
  }
  return inherits;
}

// Whether the object's class selects Object.clone for clone(): no class
// from it up declares an override. An array class selects Object's.
bool inheritsObjectClone(JNIEnv* jni, jobject object, jmethodID objectClone) {
  jclass klass = jni->GetObjectClass(object);
  if (klass == nullptr) {
    return false;
  }
  LastCopiedClass& last = tlsLastCopied;
  if (last.klass != nullptr && jni->IsSameObject(klass, last.klass)) {
    jni->DeleteLocalRef(klass);
    return last.inheritsObjectClone;
  }
  const jmethodID selected = jni->GetMethodID(klass, "clone", "()Ljava/lang/Object;");
  if (selected == nullptr) {
    jni->ExceptionClear();  // NoSuchMethodError: never for a class, which has Object's
    jni->DeleteLocalRef(klass);
    return false;
  }
  return rememberAnswer(jni, &last, klass, selected == objectClone);
}

bool isReportedNative(jmethodID method) {
  for (const std::atomic<jmethodID>& native : ourReportedNatives) {
    if (native.load(std::memory_order_acquire) == method) {
      return method != nullptr;
    }
  }
  return false;
}

// Whether the object the VM reports was made by one of those natives for a
// caller whose call site reports it: the interpreter runs the native as a
// frame of its own on top of its caller, and that is where the event comes
// from (compiled code makes the object inline and sends no event).
bool reportedByCaller(JNIEnv* jni) {
  jmethodID top = nullptr;
  jlocation location = 0;
  if (ourJVMTI->GetFrameLocation(nullptr, 0, &top, &location) != JVMTI_ERROR_NONE || !isReportedNative(top)) {
    return false;
  }
  jmethodID caller = nullptr;
  if (ourJVMTI->GetFrameLocation(nullptr, 1, &caller, &location) != JVMTI_ERROR_NONE || caller == nullptr) {
    return false;
  }
  InsideGuard inside;  // naming the method may create strings through JNI
  LockHolder holder(&ourLock, LOCK_PLACE);
  const int index = getMethodByID(jni, caller);
  const std::vector<bool>& methods = reportingMethods();
  return index > 0 && static_cast<size_t>(index) < methods.size() && methods[static_cast<size_t>(index)];
}

}  // namespace

void AllocationRecorder::onVMInit(JNIEnv* jni) {
  int count = 0;
  const AllocatingCalls::Native* natives = AllocatingCalls::natives(&count);
  KASSERT(count <= kMaxNatives);
  for (int i = 0; i < count; i++) {
    jclass klass = jni->FindClass(natives[i].myClass);
    jmethodID method = nullptr;
    if (klass != nullptr) {
      method = natives[i].myStatic ? jni->GetStaticMethodID(klass, natives[i].myName, natives[i].myDescriptor)
                                   : jni->GetMethodID(klass, natives[i].myName, natives[i].myDescriptor);
      jni->DeleteLocalRef(klass);
    }
    if (jni->ExceptionCheck()) {
      jni->ExceptionClear();
    }
    if (method == nullptr) {
      // Its objects are then booked where the VM reports them, as well as
      // where the call returns (once: the second sight finds the tag).
      Logger::message(KString("Allocation recording: ") + natives[i].myClass + "." + natives[i].myName +
                          " not found; the VM's events for its objects are booked as they come",
                      nullptr);
      continue;
    }
    ourReportedNatives[i].store(method, std::memory_order_release);
    if (std::strcmp(natives[i].myClass, "java/lang/Object") == 0 && std::strcmp(natives[i].myName, "clone") == 0) {
      ourObjectClone.store(method, std::memory_order_release);
    }
  }
}

void AllocationRecorder::noteReportingMethod(int methodIndex) {
  if (methodIndex <= 0) {
    return;
  }
  std::vector<bool>& methods = reportingMethods();
  if (static_cast<size_t>(methodIndex) >= methods.size()) {
    methods.resize(static_cast<size_t>(methodIndex) + 1 + methods.size() / 2, false);
  }
  methods[static_cast<size_t>(methodIndex)] = true;
}

jint cvpInitCopyImpl(JNIEnv* jni, jobject object, jint hint) {
  if ((ourStatus & ALLOCATION_RECORDING_BIT) == 0 || tlsInside || ourVMDeathCalled || jni == nullptr ||
      object == nullptr) {
    return hint;
  }
  // Before VMInit no override can be told apart: the answer is booked as
  // any other.
  const jmethodID objectClone = ourObjectClone.load(std::memory_order_acquire);
  if (objectClone != nullptr && !inheritsObjectClone(jni, object, objectClone)) {
    return hint;
  }
  return cvpInitImpl(jni, object, hint);
}

namespace {

// The class of the thread's last super.clone() caller and whether its
// superclass selects Object.clone; as tlsLastCopied.
thread_local LastCopiedClass tlsLastSuperCaller;

// Whether clone() selected from the superclass of the method's class is
// Object.clone. False when the frame or the class cannot be read.
bool superSelectsObjectClone(JNIEnv* jni, jmethodID caller, jmethodID objectClone) {
  jclass klass = nullptr;
  if (ourJVMTI->GetMethodDeclaringClass(caller, &klass) != JVMTI_ERROR_NONE || klass == nullptr) {
    return false;
  }
  LastCopiedClass& last = tlsLastSuperCaller;
  if (last.klass != nullptr && jni->IsSameObject(klass, last.klass)) {
    jni->DeleteLocalRef(klass);
    return last.inheritsObjectClone;
  }
  jclass super = jni->GetSuperclass(klass);
  jmethodID selected = nullptr;
  if (super != nullptr) {
    selected = jni->GetMethodID(super, "clone", "()Ljava/lang/Object;");
    if (selected == nullptr) {
      jni->ExceptionClear();  // NoSuchMethodError: never for a class, which has Object's
    }
    jni->DeleteLocalRef(super);
  }
  return rememberAnswer(jni, &last, klass, selected != nullptr && selected == objectClone);
}

}  // namespace

jint cvpInitSuperCopyImpl(JNIEnv* jni, jobject object, jint hint) {
  if ((ourStatus & ALLOCATION_RECORDING_BIT) == 0 || tlsInside || ourVMDeathCalled || jni == nullptr ||
      object == nullptr) {
    return hint;
  }
  const jmethodID objectClone = ourObjectClone.load(std::memory_order_acquire);
  if (objectClone != nullptr) {
    // Frame 0 is this native, 1 its Callback method, 2 the call's method.
    jmethodID caller = nullptr;
    jlocation location = 0;
    if (ourJVMTI->GetFrameLocation(nullptr, 2, &caller, &location) != JVMTI_ERROR_NONE || caller == nullptr ||
        !superSelectsObjectClone(jni, caller, objectClone)) {
      return hint;
    }
  }
  return cvpInitImpl(jni, object, hint);
}

void AllocationRecorder::threadEnded(JNIEnv* jni) {
  for (LastCopiedClass* last : {&tlsLastCopied, &tlsLastSuperCaller}) {
    if (last->klass != nullptr && jni != nullptr) {
      jni->DeleteWeakGlobalRef(last->klass);
      last->klass = nullptr;
    }
  }
}

void vmObjectAllocated(JNIEnv* jni, jobject object) {
  if ((ourStatus & ALLOCATION_RECORDING_BIT) == 0 || tlsInside || ourVMDeathCalled) {
    return;
  }
  if (reportedByCaller(jni)) {
    return;
  }
  (void)cvpInitImpl(jni, object, -1);
}

AllocationRecorder::OwnObjects::OwnObjects() : myWasInside(tlsInside) {
  tlsInside = true;
}

AllocationRecorder::OwnObjects::~OwnObjects() {
  tlsInside = myWasInside;
}

int64_t AllocationRecorder::getAllocationCount() {
  return ourAllocationCount.value.load();
}

void AllocationRecorder::setAllocationCount(int64_t count) {
  ourAllocationCount.value.store(count);
  ThreadInfo* info = getThreadInfoJVMTI(nullptr);
  if (info != nullptr) {
    info->myAllocationCountNext = 0;
    info->myAllocationCountEnd = 0;
    info->myAllocationCountBlock = 1;
  }
}

jint cvpInitImpl(JNIEnv* jni, jobject object, jint hint) {
  if ((ourStatus & ALLOCATION_RECORDING_BIT) == 0 || tlsInside || ourVMDeathCalled || ourObjectEnumerator == nullptr) {
    return hint;
  }
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  if (!recordingPhase(&phase)) {
    return hint;
  }
  ThreadInfo* info = getThreadInfoJVMTI(nullptr, phase);
  if (info == nullptr || info->myDisabled || jni == nullptr || object == nullptr) {
    return hint;
  }
  const bool byCount = takenByCount(nextCount(info, phase));
  const bool sizeLimited = ourAllocationRecordingSettings.sizeLimitEnabled;
  if (!byCount && !sizeLimited) {
    return hint;
  }
  // Asked only where it decides or is booked: GetObjectSize enters the VM.
  jlong size = 0;
  if (failed("GetObjectSize", ourJVMTI->GetObjectSize(object, &size))) {
    return hint;
  }
  if (!byCount && size < ourAllocationRecordingSettings.sizeLimit) {
    return hint;
  }
  return record(jni, object, hint, phase, info, size);
}
