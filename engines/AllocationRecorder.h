#ifndef CVP_ENGINES_ALLOCATIONRECORDER_H
#define CVP_ENGINES_ALLOCATIONRECORDER_H

// Allocation recording: every way the agent learns of a new object (the
// Callback allocation form of instrumented code, the VM's own allocations,
// the redirected JNI functions, prepared classes) ends in cvpInitImpl. A
// sample of those objects (each recordEach-th one seen, and every one at or
// above the size limit) is counted with its size in the thread's
// "allocinfo" row at the allocation's call-tree frame, and tagged with an
// "allocator" row (ObjectEnumerator.h) naming that thread and frame.
//
// Hot path: called for every allocation while recording runs, from any
// thread. Off, it costs one bit test. On, an allocation that is not
// recorded costs two reads of the thread's JVMTI state (its thread-local
// storage, and the phase until the live phase has been seen once) and the
// next count of the thread's own block: no lock, no VM transition, no
// write to memory that other threads use, and no GetObjectSize unless a
// size limit is set. The stack is walked only for recorded objects that
// bring no frame hint.
//
// The each-N-th rule: every allocation seen takes a count, and the ones
// whose count is a multiple of N are recorded. Each thread takes its counts
// in blocks (of up to kCountBlock) from the shared 64-bit counter with one
// atomic add, and walks through its block alone: counts are unique, and
// one in N of all counts handed out is recorded, but which allocations
// across threads get the multiples depends on how the blocks fell, and the
// rest of a block is dropped when its thread ends.
//
// Locking: the counter is lock-free and a block belongs to its thread (in
// the start phase, whose threads share one ThreadInfo, each count is taken
// alone), so each count goes to at most one allocation whatever the threads
// do, and the decision needs only the count, the settings (atomics) and the
// size. A recorded object takes
// ourLock (after a short spin: threads that record at once meet there) for
// the frame, both rows and the tag; the tag is set there too (GetTag +
// SetTag in the heap tag space), so a generation advance, which marks tags
// under ourLock, never sees the object half tagged and is never
// overwritten. The JNI weak reference by which the pool learns when the
// object is freed is made before ourLock is taken (and deleted after it,
// when unused): a JNI call may wait for a collection's safepoint, and the
// other threads' events wait for ourLock. The enumerator's own lock nests
// inside ourLock.
//
// A thread without a ThreadInfo (not started for the agent, ending, an agent
// thread), a disabled thread, other phases than start and live, and the time
// after VM death record nothing and count nothing. JVMTI failures on these
// paths (a VM shutting down) skip the object and are logged a few times;
// they never end the application.

#include <jni.h>

#include <cstdint>

// Answers the frame the object was booked under, or gives the hint back when
// nothing was booked (0 for the root frame). A hint of -1 means the caller
// does not know its frame: the current stack decides. The counts are 64-bit,
// so the each-N-th rule holds however long the process runs.
jint cvpInitImpl(JNIEnv* jni, jobject object, jint hint);

// The answer of a clone() call that an override may have made (a call by
// invokevirtual or invokeinterface, AllocatingCalls.h): booked as
// cvpInitImpl books it only when the answer's class inherits Object.clone,
// so that the VM's clone made it. An override reports what it makes itself
// (its super.clone(), its new); what it answers (itself, a cached object,
// that copy) is neither booked again nor counted towards the each-N-th
// rule. Costs two JNI calls while recording runs (the class, and whether it
// is the class of the thread's last such answer; a new class asks the VM
// for its clone() once more), one bit test while it does not.
jint cvpInitCopyImpl(JNIEnv* jni, jobject object, jint hint);

// The answer of super.clone() that names a class other than Object
// (invokespecial; AllocatingCalls.h): that class is the caller's own or one
// of its superclasses, and the VM selects the first clone() declared from
// the caller's superclass up. Booked as cvpInitImpl books it only when that
// is Object.clone, so that the VM made it; an override's own code reports
// what it makes. The caller is the method two frames below the native (its
// Callback method in between); asked once per caller class in a row.
jint cvpInitSuperCopyImpl(JNIEnv* jni, jobject object, jint hint);

// The VM's allocation event (VMObjectAlloc): an object the VM made itself,
// booked as cvpInitImpl books it, except one that a native of
// AllocatingCalls.h (Object.clone, Array.newArray, Unsafe.allocateInstance)
// made for a method whose call sites report what those calls answer: the
// interpreter sends the event, compiled code does not, and the call site
// reports both alike. Cheap while allocation recording is off; an event
// costs a frame lookup, and one of those natives' objects a second one and
// ourLock for the caller's method index.
void vmObjectAllocated(JNIEnv* jni, jobject object);

class AllocationRecorder {
 public:
  // VMInit: finds the natives whose objects the call sites report (before
  // that, every VM allocation is booked where the VM reports it).
  static void onVMInit(JNIEnv* jni);
  // The instrumentation inserted the allocation callbacks into the method
  // (its calls of AllocatingCalls.h included). Under ourLock.
  static void noteReportingMethod(int methodIndex);
  // The calling thread ends (ThreadEnd, on that thread): its cache of the
  // last class a clone() answer had goes.
  static void threadEnded(JNIEnv* jni);
  // The most counts a thread takes at once from the shared counter.
  static constexpr int64_t kCountBlock = 1024;
  // Counts taken by the threads' blocks while recording, over all recording
  // periods: the allocations seen, plus the rest of every thread's block.
  static int64_t getAllocationCount();
  // For tests: the counter restarts at count, and the calling thread drops
  // its block (it takes one count first again); other threads keep theirs.
  static void setAllocationCount(int64_t count);

  // While one lives, the objects the calling thread makes through JNI are
  // the agent's own, which the redirected JNI functions would otherwise
  // report as the program's: none is recorded. Nests.
  class OwnObjects {
   public:
    OwnObjects();
    ~OwnObjects();
    OwnObjects(const OwnObjects&) = delete;
    OwnObjects& operator=(const OwnObjects&) = delete;

   private:
    bool myWasInside;
  };
};

#endif
