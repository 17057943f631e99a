#ifndef CVP_ENGINES_CLASSLOADINGPROBE_H
#define CVP_ENGINES_CLASSLOADINGPROBE_H

// ClassLoadingProbe: every class the JVM prepares, and every prepared class
// that is later unloaded, becomes a row of the user table "Class Loading"
// (uptime, thread, frame, dotted class name, "loaded" or "unloaded"), which
// the agent creates itself with the first row.
//
// Unloads are found by asking, not told (no ObjectFree event is on,
// JVMTIGlobals.h says why): every prepared class is watched through a JNI
// weak reference, with the string id of its name, pinned in the string
// pool until the unload row is made. A class object is freed only with its
// class (a loaded class holds its object), so a reference the collector has
// cleared is an unloaded class: noticeUnloadedClasses queues its name. It
// runs on the agent's own thread, paced (DeadObjectSweeps.h), and before
// every table write (a snapshot, the table stream), so what a snapshot
// shows holds every unload before it. Queued unloads become rows at the
// next flush: when tables are written or telemetry is stored, at each turn
// of the sampler thread (each sampling pass, or its idle poll), and at a
// class prepare that finds a long queue. Their rows carry the flush's
// uptime and no thread or frame. A program that loads and drops classes
// all day thus has little more than what one collection unloads waiting,
// and a snapshot does not stop the application to make rows for all of
// them at once.
//
// Threads and locking:
// - onClassPrepare runs on the loading thread, reads the signature outside
//   ourLock, and holds ourLock for the string ids, the row and the weak
//   reference.
// - noticeUnloadedClasses takes ourLock, inside it the queue's lock for each
//   unload; the JNI calls it makes under ourLock are the same as any
//   native's (a snapshot takes ourLock before it stops other threads, so no
//   thread it stops holds it).
// - flushUnloadedClassesToDB takes ourLock (its callers mostly hold it
//   already) and, inside it, the queue's lock for each batch; the queue's
//   lock is never held while ourLock is taken, and no JNI or JVMTI call is
//   made under it.
// Hot path (every class): no allocation besides the class name, no logging.

#include <jni.h>
#include <jvmti.h>

#include "foundation/SynchronizedQueue.h"

class ThreadInfo;

class ClassLoadingProbe {
 public:
  // The description of the "Class Loading" table.
  static const char* const kTableDescription;

  static void onClassPrepare(JNIEnv* jni, jclass klass);
  // Queues the names of the watched classes that have been unloaded, and
  // stops watching them. Takes ourLock; costs one JNI call per class
  // watched.
  static void noticeUnloadedClasses(JNIEnv* jni);
  static void flushUnloadedClassesToDB();
  // Flushes when anything is queued; for the sampler thread's turns, which
  // do not hold ourLock.
  static void flushPendingUnloads();

  // Class-name string ids of unloaded classes, oldest first.
  static SynchronizedQueue<int>& ourUnloadedClassStrIDs;

  // The table's id once created (negative when the creation failed); 0
  // before the first row. For tests and the statistics of the table.
  static int getTableID();
  // Classes prepared and not yet found unloaded (for tests).
  static int getWatchedCount();
};

#endif
