#ifndef CVP_ENGINES_OBJECTENUMERATOR_H
#define CVP_ENGINES_OBJECTENUMERATOR_H

// ObjectEnumerator: the pool of allocation tags. A recorded object carries,
// in the lower 32 bits of its tag in the heap tag space (heapTagSpace), the
// id of an "allocator" row that names the thread and call-tree frame of its
// allocation; the row lives until the object is freed. The heap dump reads
// the rows back (getAllocator) and notes each tagged object's dump index in
// them.
//
// It lives in engines/ rather than beside the heap dump because allocation
// recording, below the snapshot layer, hands the tags out.
//
// Freed objects: the VM is not asked to report them (no ObjectFree event is
// on, JVMTIGlobals.h says why). The pool keeps a JNI weak reference to each
// recorded object (watch), and the sweep asks which of them the collector
// has cleared: those rows go back. The agent's own thread sweeps, paced
// (DeadObjectSweeps.h), so a row comes back some time after the collection
// that freed its object; until then it is only memory, as no snapshot
// writes the rows of objects it does not find in the heap.
//
// Why a row given back can go to a new object at once: the sweep gives a
// row back only when the weak reference to the object that got it reads
// null. The collector clears a weak reference only to an object that no
// path reaches any more (not even through finalization: JNI weak
// references are the weakest), and once cleared it is never set again, so
// the object is gone for good. Its tag may still stand in the VM's tag map
// for a while (the map drops the entries of freed objects lazily), but an
// entry whose object is freed matches no object: a look-up compares the
// entry's object with the one asked about, and the heap walks report only
// objects that are still there, each with its own entry. So no walk, GetTag
// or GetObjectsWithTags can name the row for the dead object again, and
// the next object tagged with it is the only one that carries it.
//
// Locking: the enumerator's own recursive lock guards the "allocator" table,
// its index pool and the weak references, for every operation, whole. The
// order is ourLock -> enumerator lock. No JNI or JVMTI call is made while
// the enumerator lock is held: the heap dump's walk callbacks take it on
// the VM thread during a safepoint, and a thread that entered the VM with
// the lock held would wait for that safepoint to end (or, under a
// snapshot's thread suspension, for the snapshot): both would wait for
// ever. The sweep makes its JNI calls with no lock held.
//
// Consistency: a row is handed out exactly while its stamp is positive.
// Giving back a tag whose row is not handed out (a tag from before a
// restart of the pool) is counted and ignored instead of releasing the id
// twice, which would give two live objects one row.

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/KLock.h"

class ThreadInfo;
struct AllocatorRecord;

class ObjectEnumerator {
 public:
  ObjectEnumerator() = default;
  ObjectEnumerator(const ObjectEnumerator&) = delete;
  ObjectEnumerator& operator=(const ObjectEnumerator&) = delete;

  // A new row for (the thread's TRN, frame); its id is the tag, 1 or more.
  // 0 when the table's ids are exhausted: the object stays untagged.
  int store_allocation_info(const ThreadInfo* thread, int frame);

  // The row of a tag goes back to the pool, stamped deleted: for a row
  // whose object was never watched (its tagging failed), and for the sweep.
  // Tags of 0 or less are callers' mistakes (assertion); a tag whose row is
  // not handed out is ignored (see above).
  void return_tag_to_pool(int pureTag);

  // The object that got the row of pureTag, through a JNI weak reference
  // that the pool owns from now on (the sweep deletes it with the row). A
  // row is watched once.
  void watch(int pureTag, jweak object);

  // What one step of the sweep did.
  struct SweepStep {
    int looked = 0;        // watched rows whose object was asked about
    int givenBack = 0;     // rows whose object was freed, now back in the pool
    bool roundDone = false;  // the step reached the last row: the next starts at the first
  };

  // Asks, for up to maxRows watched rows from where the last step stopped,
  // whether their objects still live, and gives back the rows of those that
  // are freed. Any thread with a JNI environment, holding no lock (see
  // above); a step that finds another one running returns at once, having
  // done nothing.
  SweepStep sweep(JNIEnv* jni, int maxRows);

  // The row of a tag, null past the table's capacity. The pointer stays
  // valid (rows never move); its values only while the caller holds the
  // enumerator's lock (getLock).
  AllocatorRecord* getAllocator(int pureTag);

  // Every row forgets its thread and frame; stamps and object indexes stay,
  // so the tags the objects carry stay handed out.
  void clearAllocators();

  void setObjectIndex(int pureTag, int objectIndex);

  // Rows handed out and not given back; tags given back that were not.
  // Rows watched: handed out, tagged, and not yet found freed.
  int getLiveCount();
  int getWatchedCount();
  int64_t getIgnoredReturnCount();

  KLock* getLock() { return &myLock; }

 private:
  KLock myLock;
  int myLiveCount = 0;
  int64_t myIgnoredReturnCount = 0;
  // Under myLock: the weak reference of each watched row, by tag (null for
  // rows not watched), and how many are set.
  std::vector<jweak> myWeaks;
  int myWatchedCount = 0;
  // The sweep's own: where the next step starts, and the rows of a step
  // (kept to spare an allocation per step).
  std::atomic<bool> mySweeping{false};
  int mySweepCursor = 1;
  std::vector<std::pair<int, jweak>> mySweepBatch;
};

// Made by Agent_OnLoad before the database and never freed (the agent's
// threads may still use it while the process exits). Null in the front end.
extern ObjectEnumerator* ourObjectEnumerator;

#endif
