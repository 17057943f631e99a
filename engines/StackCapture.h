#ifndef CVP_ENGINES_STACKCAPTURE_H
#define CVP_ENGINES_STACKCAPTURE_H

// How the sampler takes threads' stacks from the VM: a capture of every
// thread (stack telemetry), and the source of a sampling pass, which takes
// only the threads the pass lists.

#include <jni.h>
#include <jvmti.h>

#include "engines/CPUSampler.h"
#include "foundation/JVMTIHelpers.h"

// The result of one GetAllStackTraces: the thread references go back to
// JNI and the array to JVMTI when the scope ends, on every path.
class AllStackTraces {
 public:
  explicit AllStackTraces(JNIEnv* jni) : myJNI(jni), myCount(0) {}
  ~AllStackTraces();
  AllStackTraces(const AllStackTraces&) = delete;
  AllStackTraces& operator=(const AllStackTraces&) = delete;

  // JVMTI_ERROR_WRONG_PHASE (the VM not live yet, or shutting down) is
  // answered with false; any other error is fatal.
  bool capture(int maxFrames);
  const jvmtiStackInfo* stacks() const { return myStacks.get(); }
  int count() const { return myCount; }

 private:
  JNIEnv* myJNI;
  KJVMTIMemory<jvmtiStackInfo> myStacks;
  jint myCount;
};

// A sampling pass's stacks from JVMTI, for the pass's thread.
//
// The threads that were on a CPU at the clock reading go into one
// GetThreadListStackTraces, under ourLock: one safepoint, so those stacks
// are of one moment. HotSpot finds each listed thread by a walk over its
// list of all threads, at the safepoint; when a large share of the threads
// is listed, that search costs more than a capture of every thread, and
// the source takes GetAllStackTraces instead (which returns each thread
// once, in the VM's order) and hands on the listed threads' stacks in the
// order of the list. Which stack is whose it learns from each thread's
// ThreadInfo, a JVMTI call per thread of the VM: read in captureLeft,
// without the lock, and placed in place, under it, where the ThreadInfo
// read is still a live thread's (a ThreadInfo freed meanwhile is no longer
// among them, and one made since at the same address has no place in the
// pass's list).
// The threads that ran since the previous pass but were off a CPU at the
// reading (a pool's threads that woke, did a little and wait again) stand
// still while they wait, so on a VM that takes the stack of a single thread
// by a handshake with that thread alone, each is taken by itself: a waiting
// thread's handshake is done by the sampler without stopping anyone, where
// a safepoint would hold every thread of the application for as long as
// all those stacks take. A quiet thread that starts running meanwhile is
// taken where it then stands, as a later capture would find it. Those
// handshakes are made in captureLeft, with no lock held: each waits while
// a safepoint runs, and a pass can have thousands of them.
class JVMTIStackSource : public CPUSampler::StackSource {
 public:
  // Per listed thread the search walks the VM's list; per thread a capture
  // costs about as much as this many steps of that walk (measured on JDK 17
  // with 3,000 threads: 2.7 us a stack, 1.8 ns a step).
  static constexpr int64_t kStepsPerStack = 1500;

  JVMTIStackSource() = default;
  ~JVMTIStackSource() override;
  JVMTIStackSource(const JVMTIStackSource&) = delete;
  JVMTIStackSource& operator=(const JVMTIStackSource&) = delete;

  // Whether the VM takes a single thread's stack by a handshake with that
  // thread alone, as HotSpot does since JDK 15; an older VM, or another VM,
  // may stop every thread for each such call.
  static bool singleCapturesByHandshake();

  // JVMTI_ERROR_WRONG_PHASE (the VM shutting down) is answered with null;
  // any other error of the one-moment capture is fatal.
  const jvmtiStackInfo* capture(JNIEnv* jni, const jthread* threads, int count, int firstQuiet,
                                int maxFrames) override;
  const jvmtiStackInfo* captureLeft(JNIEnv* jni, const jthread* threads, int count, int maxFrames,
                                    const jvmtiStackInfo* taken) override;
  const jvmtiStackInfo* place(const jvmtiStackInfo* taken) override;
  void release(JNIEnv* jni, int count) override;

 private:
  const jvmtiStackInfo* captureList(const jthread* threads, int count, int maxFrames);
  const jvmtiStackInfo* captureAll(JNIEnv* jni, int count, int maxFrames);
  void releaseSingleCaptures();

  KJVMTIMemory<jvmtiStackInfo> myStacks;
  jint myAllCount = 0;
  int myFirstLeft = 0;  // the first thread capture left to captureLeft
  bool myPlacing = false;  // a capture of every thread waits for place
};

#endif  // CVP_ENGINES_STACKCAPTURE_H
