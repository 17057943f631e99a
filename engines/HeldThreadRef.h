#ifndef CVP_ENGINES_HELDTHREADREF_H
#define CVP_ENGINES_HELDTHREADREF_H

// HeldThreadRef: a platform thread's global reference, shared between the
// thread's ThreadInfo and the sampler's steps that name the thread to the
// VM with ourLock let go: a pass's captures of its quiet threads, the young
// threads' looks, and the one question whether a thread is a carrier of
// virtual threads. Each of those is a JNI or JVMTI call that may wait for a
// safepoint, so it is made between two holds of ourLock, and the thread may
// end in between.
//
// The ThreadInfo holds the reference from the thread's start to its end; a
// step holds it from the hold of ourLock in which it decides to use it to
// the hold in which it is done. Whoever lets go last gets the reference to
// delete, so the thread's end deletes it only when no step holds it, and a
// step deletes it, once its lock is let go, when the thread ended under it.
//
// Why that holds whatever happens between the two holds: the count of
// holders is changed by hold and letGo alone, each under ourLock, and each
// holder lets go once. A clear of the CPU data, a start or a stop of
// sampling, and every other field a pass keeps of a thread, change nothing
// here; the thread's end is one holder letting go. The cell outlives the
// ThreadInfo while a step holds it, so a step never reads the ThreadInfo
// of a thread that may have ended: it reads the reference from the cell.
//
// Threads and locking: hold and letGo under ourLock; ref() with or without
// it, by a holder. Only the JNI calls that make and delete the reference
// are the caller's: make before it is shared, DeleteGlobalRef of what the
// last letGo returns (after the lock is let go where there may be many).

#include <jvmti.h>

class HeldThreadRef {
 public:
  // A new global reference to thread, held once (by the caller: the
  // thread's ThreadInfo); null when the VM has no room for one (its
  // exception cleared).
  static HeldThreadRef* make(JNIEnv* jni, jthread thread);
  // The same around a global reference the caller made (tests, which
  // stand in for threads with references of their own).
  static HeldThreadRef* adopt(jthread ref);

  HeldThreadRef(const HeldThreadRef&) = delete;
  HeldThreadRef& operator=(const HeldThreadRef&) = delete;

  jthread ref() const { return myRef; }
  // One holder more; returns this. Under ourLock.
  HeldThreadRef* hold();
  // One holder lets go, under ourLock; it must not use the cell after. The
  // last frees the cell and gets the reference back, to delete; the others
  // get null.
  [[nodiscard]] jthread letGo();

 private:
  explicit HeldThreadRef(jthread ref) : myRef(ref) {}
  ~HeldThreadRef() = default;

  const jthread myRef;
  int myHolders = 1;
};

#endif  // CVP_ENGINES_HELDTHREADREF_H
