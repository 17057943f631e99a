#ifndef CVP_ENGINES_OWNSTACKREADER_H
#define CVP_ENGINES_OWNSTACKREADER_H

// OwnStackReader: reads the calling thread's own Java stack as JVMTI's
// GetStackTrace of the current thread gives it (method ids, innermost
// first), faster where the VM offers a faster way.
//
// Why: a JDBC call recorded under sampling and a recorded allocation each
// resolve the calling stack to a frame of the call tree. GetStackTrace builds
// a virtual-frame object per Java frame; on the 6-frame stack of a JDBC
// lookup it costs 1-2 us, the largest part of what such a call costs under
// the agent. HotSpot also exports the reader it gives profilers that sample
// from signal handlers (AsyncGetCallTrace): it always reads the calling
// thread's own stack, walks the frames in place, and took about 0.45 us on
// the same stack. Called where this reader is called (a native method of
// Callback or an event callback: the thread stopped in native code with its
// last Java frame recorded) it sees the frames JVMTI sees.
//
// It is believed only where it is provably the whole stack. The fast reader
// stops early where its walk meets a frame it cannot read past (a call from
// the VM into Java: class loading started from a method's first
// instruction, code run from an uncommon trap), and answers fewer frames,
// every one with an id. The proof is the outer end: a thread's outermost
// method, learnt from its last JVMTI read that reached the bottom, stays
// while the thread lives, so a fast read ending in another method is short.
// The read must also stand in a native method of Callback (the thread
// called the agent from Java code, its last Java frame recorded); reads in
// the VM's events go to JVMTI. An error code, an empty stack, a frame
// whose method has no JVMTI id yet (ids are made on demand) or a read as
// deep as asked go to JVMTI too. Every 1024th fast read is also done by
// JVMTI and compared; on any difference the fast reader is dropped for the
// rest of the process, with one line in the log. Debug switches:
// "stackreads" compares every fast read and logs the counts at the end
// (tests use it), "jvmtistacks" reads every stack through JVMTI.
//
// Locking: callers hold ourLock; the buffers and counters are shared.

#include <jni.h>
#include <jvmti.h>

class OwnStackReader {
 public:
  // Deepest read the fast reader serves; deeper requests go to JVMTI.
  static constexpr int kMaxFrames = 1024;

  // Finds the fast reader of the VM behind ourJVMTI, unless switched off.
  // Once, when the agent loads.
  static void initialize();

  // Reads at most maxFrames of the calling thread's Java stack, innermost
  // first, into frames: GetStackTrace (current thread, depth 0) in effect.
  // Only a platform thread is read by the fast reader: on a virtual thread
  // it walks on past the continuation into the carrier's frames (seen on
  // Java 25), where JVMTI stops at the virtual thread's own.
  static jvmtiError read(JNIEnv* jni, bool platformThread, jvmtiFrameInfo* frames, jint maxFrames, jint* count);

  // With the debug switch "stackreads": logs how many reads the fast reader
  // answered and how many of them JVMTI disagreed with. Takes ourLock only
  // then.
  static void logCounts();
};

#endif
