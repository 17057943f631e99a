#ifndef CVP_ENGINES_CLASSLOADINGPROBE_H
#define CVP_ENGINES_CLASSLOADINGPROBE_H

// ClassLoadingProbe: every class the JVM prepares, and every prepared class
// that is later unloaded, becomes a row of the user table "Class Loading"
// (uptime, thread, frame, dotted class name, "loaded" or "unloaded"), which
// the agent creates itself with the first row.
//
// Unloads are seen through the object-free events of the tag space
// ourJVMTI8, in which every prepared class carries the string id of its
// name (nothing else is tagged there), pinned in the string pool until the
// unload row is made. They are queued and become rows at the next flush:
// when tables are written or telemetry is stored, at each turn of the
// sampler thread (each sampling pass, or its idle poll), and at a class
// prepare that finds a long queue. Their rows carry the flush's uptime and
// no thread or frame. A program that loads and drops classes all day thus
// has little more than what one collection unloads waiting, and a snapshot
// does not stop the application to make rows for all of them at once.
//
// Threads and locking:
// - onClassPrepare runs on the loading thread, reads the signature and sets
//   the tag outside ourLock, and holds ourLock for the string ids and the row.
// - onClassUnload runs inside the object-free event on whatever thread the
//   JVM uses (possibly during GC) and touches only the queue, under the
//   queue's own lock: no ourLock, no JNI.
// - flushUnloadedClassesToDB takes ourLock (its callers mostly hold it
//   already) and, inside it, the queue's lock for each batch; the queue's
//   lock is never held while ourLock is taken, and no JVMTI call is made
//   under it (SetTag of ourJVMTI8 may post object-free events on the
//   calling thread).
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
  static void onClassUnload(jlong tag);
  static void flushUnloadedClassesToDB();
  // Flushes when anything is queued; for the sampler thread's turns, which
  // do not hold ourLock.
  static void flushPendingUnloads();

  // Class-name string ids of unloaded classes, oldest first.
  static SynchronizedQueue<int>& ourUnloadedClassStrIDs;

  // The table's id once created (negative when the creation failed); 0
  // before the first row. For tests and the statistics of the table.
  static int getTableID();
};

#endif
