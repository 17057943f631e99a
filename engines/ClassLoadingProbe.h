#ifndef CVP_ENGINES_CLASSLOADINGPROBE_H
#define CVP_ENGINES_CLASSLOADINGPROBE_H

// The "Class Loading" user table: a "loaded" row for each class the VM
// prepares, an "unloaded" row when that class later goes. The table is made
// by the agent, with its first row.
//
// Nothing tells the agent that a class went (ObjectFree stays off, see
// JVMTIGlobals.h), so it asks. Each prepared class sits in a watch list as a
// JNI weak reference plus the string id of its name; the id stays pinned in
// the string pool until the "unloaded" row uses it. A class's mirror object
// lives exactly as long as the class, so a cleared reference means the class
// unloaded, and its name goes to a queue. Who asks: the sampler thread, a
// bounded step per turn, starting a new round only after a collection (no
// class unloads otherwise; pacing in DeadObjectSweeps.h); and every table
// write, which asks about all classes first so that a snapshot shows every
// unload that happened before it, unless no collection has ended since the
// last write's look asked about them all, where the count of collections
// proves it (CollectionCount.h: G1, and Serial and Parallel by a canary
// that finds the collections the VM does not report; never ZGC or
// Shenandoah, which unload while the program runs). The queue turns into rows at the next
// flush (table writes, telemetry records, each sampler turn, or a class
// prepare that finds the queue long); those rows get the flush's uptime and
// no thread or frame. So the backlog never grows past about one
// collection's unloads, and no snapshot stalls the program to make them.
//
// Locks, in the order they nest: the sweep turn (outermost, never taken
// under ourLock), then ourLock, then the watch list's lock, then the
// queue's lock.
// - The class prepare handler makes the weak reference and reads the
//   signature before it takes ourLock; under ourLock it gets the string ids,
//   writes the row and adds the class to the watch list.
// - Asking whether a class is still there is one JNI call per class, and
//   any of them may wait for a safepoint. So sweepStep and
//   noticeUnloadedClasses hold no lock while they ask. They take the watch
//   list's lock only to take entries out or put them back. Only one asker
//   runs at a time (the sweep turn, which no event handler takes; a step
//   that finds it taken does nothing).
// - flushUnloadedClassesToDB runs under ourLock (most callers hold it
//   already) and holds the queue's lock only while it takes a batch. No JNI
//   or JVMTI call is made under the queue's lock.
// Per class prepare: one allocation (the class name), no logging.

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
  // there (logged); the classes not asked about count as loaded. None
  // where the count of collections proves that none has ended since the
  // last look that asked about every class (CollectionCount.h). Returns
  // the classes asked about.
  static int noticeUnloadedClasses(JNIEnv* jni);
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
