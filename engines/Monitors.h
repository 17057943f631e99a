#ifndef CVP_ENGINES_MONITORS_H
#define CVP_ENGINES_MONITORS_H

// Monitor contention: how long Java threads are blocked entering monitors
// and how long they wait on them, one "monitor" row per (blocked thread's
// TRN, owner's TRN when the block began, monitor class name, call-tree
// frame of the blocked thread) with the total time in ns and a count. The
// four JVMTI monitor events drive it while monitor profiling runs; a block
// notes (owner, start) under the thread's TRN, its end adds the time.
//
// The owner of a contended monitor is asked of the VM (monitor usage, which
// a VM answers at a safepoint or handshake). A waiting thread owns the
// monitor it waits on when the wait event comes, so waits name the waiting
// thread itself without asking: the same rows for a fraction of the cost.
//
// Locking: the phase test runs unlocked, everything else under ourLock on
// the event's thread; threadEnded and clear are called with ourLock held.
// JVMTI failures (a VM shutting down, a thread ending) skip the event.

#include <jni.h>
#include <jvmti.h>

#include <cstdint>


void JNICALL monitorContendedEnter(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jobject object);
void JNICALL monitorContendedEntered(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jobject object);
void JNICALL monitorWait(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jobject object, jlong timeout);
void JNICALL monitorWaited(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jobject object, jboolean timedOut);

class Monitors {
 public:
  // The thread of trn ended (the agent's thread end handler, under ourLock):
  // its block entry goes. Its rows fold with the thread's other rows
  // (MonitorIndex, from ThreadInfo).
  static void threadEnded(int trn);
  static void clearMonitorData();

  // Threads with a block entry (in progress or zeroed); for tests.
  static int getBlockEntryCount();

  // Agent-clock ns: start of monitor profiling (0: never started) and of
  // its last stop. Written and read under ourLock.
  static int64_t ourMonitorRecordingStartNs;
  static int64_t ourMonitorRecordingLastNs;
};

#endif
