#ifndef CVP_ENGINES_J2EERECORDER_H
#define CVP_ENGINES_J2EERECORDER_H

// J2EERecorder: opens and closes the "j2ee" rows of one thread's JDBC,
// servlet, JSP, dispatch and naming calls. A row exists per (thread,
// call-tree frame, text, J2EE method type); its count counts the calls and
// its time adds up what CPU profiling booked on the call's frame between
// entry and exit, so recording goes together with sampling or tracing.
//
// Each open call is one entry of the thread's two parallel stacks: the row
// (myJ2EERecords) and its frame's CPU time at entry (myJ2EETimesNs).
//
// A call left by an exception never reaches its exit callback (inserted code
// runs only before returns). Its row is closed by whoever notices first: the
// exception-catch event (the catching frame is not inside the call), or the
// next exit callback on the thread, which closes every open call whose frame
// is not on the current stack before it closes its own. An exit whose own
// call was never opened (J2EE recording switched on meanwhile) closes nothing
// of its callers'.
//
// Under sampling, with the catch event on, an exit reads no stack: what
// exceptions unwind is closed at the catch, so the innermost open call is
// the returning one's, and its frame the current one. Exits compare stacks
// as above only where that may not hold: under tracing (the comparison
// also refills the thread's filtered-call stack), without the catch event,
// for calls opened before J2EE recording last started (an inner call made
// while it was off opened nothing), and for the rest of a run in which an
// entry could not open its call (ids exhausted). An exception that passes a
// J2EE method without any catch in Java (cleared by native code) leaves its
// call open until the thread's next catch; an exit before that closes the
// stale call in place of its own.
//
// Locking: every function runs under ourLock, held by the caller; they read
// and write the thread's stacks, the J2EE index and the "cpuprofiling" rows.
// Hot path: one stack capture per entry, none per exit under sampling; no
// allocation once the frames and rows exist.

#include <jni.h>

class ThreadInfo;

class J2EERecorder {
 public:
  // A new run of J2EE recording begins (CPU profiling started with
  // CPU_J2EE_BIT); catchEventsOn tells whether the exception-catch event
  // is on for it.
  static void startRun(bool catchEventsOn);

  // Opens a call of the current thread under textSid (a string id of the
  // agent's database) and methodType at the thread's current frame. Opens
  // nothing when textSid is negative (no id for the text), the thread has no
  // frame or the rows' ids are exhausted; exits then compare stacks, so that
  // the unopened call's exit closes none of its callers' calls.
  static void enterCall(JNIEnv* jni, ThreadInfo* info, int textSid, int methodType);

  // Closes the current thread's innermost open call made at the current
  // frame, after closing the calls above it that exceptions left.
  static void exitCall(JNIEnv* jni, ThreadInfo* info);

  // Closes the open calls that an exception caught at the current frame
  // unwound: those whose frame is neither the current frame nor one of its
  // ancestors.
  static void closeUnwoundCalls(JNIEnv* jni, ThreadInfo* info);

  // Whether frame is ancestor or the frame itself (the root matches nothing).
  static bool isOnPath(int frame, int current);

 private:
  static int currentFrame(JNIEnv* jni, ThreadInfo* info);
  // Pops the innermost open call and books its frame's time since entry.
  static void closeInnermost(ThreadInfo* info);
};

#endif
