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
// the VM's other events (a contended monitor, with the thread anywhere
// inside the VM) go to JVMTI. An error code, an empty stack, a frame
// whose method has no JVMTI id yet (ids are made on demand) or a read as
// deep as asked go to JVMTI too. Every 1024th fast read is also done by
// JVMTI and compared; on any difference the fast reader is dropped for the
// rest of the process, with one line in the log. Debug switches:
// "stackreads" compares every fast read and logs the counts at the end
// (tests use it), "jvmtistacks" reads every stack through JVMTI.
//
// The VM's exception events are read the fast way too (readAtEvent), and
// there the event itself proves the top: it names the method that throws
// or catches, and JVMTI's stack at the event has that method on top. With
// the outer end proven as above, the read is the whole stack. A virtual
// thread is read as well: the fast reader walks on past the thread's own
// frames into its carrier's, and JVMTI's stack of every virtual thread
// ends in one method, the continuation's entry (learnt from JVMTI's reads
// of virtual threads at events). A fast read that holds that method once
// is the virtual thread's frames up to it, then the carrier's; a read that
// holds it twice (a continuation run inside the thread) or not at all (the
// thread's outer frames not yet back on its carrier's stack after a
// remount) goes to JVMTI.
//
// Locking: read: callers hold ourLock; its buffers are shared.
// readAtEvent takes no lock: its buffers are the calling thread's own, and
// the counters and the fast reader's switch are atomic.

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

  // The calling thread's Java stack at the VM's Exception or ExceptionCatch
  // event whose method is eventMethod: GetStackTrace (current thread, depth
  // 0, up to kMaxFrames) in effect, into a buffer of the calling OS thread
  // that stays valid until its next readAtEvent. virtualThread: the event's
  // thread is a virtual one. No lock; no allocation but the buffer's
  // first growth on a thread and one to kMaxFrames at its first deep stack.
  static jvmtiError readAtEvent(JNIEnv* jni, jmethodID eventMethod, bool virtualThread,
                                const jvmtiFrameInfo** op_frames, jint* op_count);

  // One frame as the fast reader gives it: the bytecode index (negative for
  // a native method) and the method id.
  struct FastFrame {
    jint bci;
    jmethodID method;
  };
  // readAtEvent's proof of a fast read of count frames (innermost first) at
  // the event of eventMethod: how many of them are the event thread's whole
  // stack, 0 when the read proves nothing. The top must be eventMethod and
  // every frame kept have an id; on a platform thread the read must end in
  // outermost (the method of its last JVMTI read that reached the bottom),
  // and is kept whole; on a virtual thread it must hold virtualBottom (the
  // method JVMTI's stacks of virtual threads end in) exactly once, and is
  // kept up to it. A null outermost or virtualBottom proves nothing.
  static jint provenAtEvent(const FastFrame* frames, jint count, jmethodID eventMethod, bool virtualThread,
                            jmethodID outermost, jmethodID virtualBottom);

  // With the debug switch "stackreads": logs how many reads the fast reader
  // answered and how many of them JVMTI disagreed with.
  static void logCounts();
};

#endif
