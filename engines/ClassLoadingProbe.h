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
// cleared is an unloaded class, and its name is queued. The sampler thread
// looks in rounds, in steps (sweepStep; paced by DeadObjectSweeps.h, and a
// round begins only after a collection, the only time classes unload), and
// every table write (a snapshot, the table stream) looks at every class
// first (noticeUnloadedClasses), so what a snapshot shows holds every unload
// before it. Queued unloads become rows at the next flush: when tables are
// written or telemetry is stored, at each turn of the sampler thread (each
// sampling pass, or its idle poll), and at a class prepare that finds a
// long queue. Their rows carry the flush's uptime and no thread or frame. A
// program that loads and drops classes all day thus has little more than
// what one collection unloads waiting, and a snapshot does not stop the
// application to make rows for all of them at once.
//
// Threads and locking:
// - onClassPrepare runs on the loading thread; it reads the signature and
//   makes the weak reference outside ourLock, and holds ourLock for the
//   string ids and the row, and inside it the watch list's lock to add the
//   class.
// - The looks (sweepStep, noticeUnloadedClasses) take no ourLock and ask the
//   VM with no lock held: one JNI call per class, any of which may wait for
//   a collection's safepoint, which must hold up no event handler. They take
//   the watch list's lock only to take and to drop entries, and inside it
//   the queue's lock to queue an unload. One look at a time: the sweep turn,
//   which no event handler takes; a step that finds it taken does nothing.
// - flushUnloadedClassesToDB takes ourLock (its callers mostly hold it
//   already) and, inside it, the queue's lock for each batch; the queue's
//   lock is never held while ourLock is taken, and no JNI or JVMTI call is
//   made under it.
// Hot path (every class): no allocation besides the class name, no logging.

#include <jni.h>
#include <jvmti.h>

#include "engines/WeakWatchList.h"
#include "foundation/SynchronizedQueue.h"

class ThreadInfo;

class ClassLoadingProbe {
 public:
  // The description of the "Class Loading" table.
  static const char* const kTableDescription;

  static void onClassPrepare(JNIEnv* jni, jclass klass);

  // What one step of the look did: classes asked about, of them found
  // unloaded (now queued), whether it reached the last class watched.
  using SweepStep = WeakWatchList::Step;
  // A step of the sampler thread's round: asks about up to maxClasses
  // classes from where the last step stopped, queues the unloaded ones'
  // names and stops watching them. No lock held; does nothing while a table
  // write looks.
  static SweepStep sweepStep(JNIEnv* jni, int maxClasses, const WeakWatchList::Until& until);
  // Whether the sampler thread's round is under way (past its first class).
  static bool roundUnderWay();
  // A table write's look: a whole round over every class watched, on the
  // calling thread, which must not hold ourLock; it waits for a step of the
  // sampler thread's to end. A round held up by collections for 2 s ends
  // there (logged); the classes not asked about count as loaded.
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
  // Classes prepared and not yet found unloaded.
  static int getWatchedCount();

 private:
  static SweepStep stepInTurn(JNIEnv* jni, int maxClasses, const WeakWatchList::Until& until);
};

#endif
