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
// recorded object (watch), and the sweeps ask which of them the collector
// has cleared: those rows go back. Most objects die young, so the objects
// are asked about by age, counted in collections (CollectionCount.h: those
// the VM reports and those its canary finds):
// - a young object is asked about after the first collection that ends
//   after its recording, and again after each of the next kAges while it
//   lives (sweepYoung); a freed one's row goes back. Several asks, because
//   a collector that marks while the program runs (ZGC, Shenandoah)
//   reports a pause before it knows what died, and the weak references of
//   the dead read null only after a later one;
// - an object still alive after those becomes a survivor, and the
//   survivors are asked about in rounds, paced (sweepSurvivors,
//   DeadObjectSweeps.h).
// So the work of finding an object freed is a few questions in the
// collections that follow its recording, and more only for the objects
// that outlive them: in proportion to what is recorded, not to every row
// kept. The collectors walk every JNI weak reference at every pause, so a
// reference kept after its object died would cost each pause: the young
// ones' go after the first collections that could free them.
//
// Locking: the enumerator's own recursive lock guards the "allocator" table,
// its index pool and the lists of weak references, for every operation,
// whole. The
// order is ourLock -> enumerator lock. No JNI or JVMTI call is made while
// the enumerator lock is held: the heap dump's walk callbacks take it on
// the VM thread during a safepoint, and a thread that entered the VM with
// the lock held would wait for that safepoint to end (or, under a
// snapshot's thread suspension, for the snapshot): both would wait for
// ever. The sweeps make their JNI calls with no lock held (WeakWatchList.h).
//
// Consistency: a row is handed out exactly while its stamp is positive.
// Giving back a tag whose row is not handed out (a tag from before a
// restart of the pool) is counted and ignored instead of releasing the id
// twice, which would give two live objects one row.

#include <jni.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "engines/WeakWatchList.h"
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

  // How many collections more a young object found alive is asked about
  // after before it becomes a survivor.
  static constexpr int kAges = 3;

  // What one step of a sweep did (WeakWatchList::Step): for sweepYoung,
  // roundDone says that no young object is left whose next collection has
  // ended.
  using SweepStep = WeakWatchList::Step;

  // Asks about up to maxRows young objects whose next collection has ended,
  // oldest first; the freed ones' rows go back, the others wait for the
  // next collection, or, asked after 1 + kAges, become survivors.
  SweepStep sweepYoung(JNIEnv* jni, int maxRows, const WeakWatchList::Until& until);
  // Asks about up to maxRows survivors, from where the last step stopped;
  // the freed ones' rows go back.
  SweepStep sweepSurvivors(JNIEnv* jni, int maxRows, const WeakWatchList::Until& until);
  // Both: any thread with a JNI environment, holding no lock (see above); a
  // step that finds another one running returns at once, having done
  // nothing. A step asks no more once until is reached: the objects not
  // asked about stay as they were, for the next step.

  // Whether a young object waits whose next collection has ended; and how
  // many do (a walk over them: for tests).
  bool hasYoungDue();
  int64_t countYoungDue();

  // The row of a tag, null past the table's capacity. The pointer stays
  // valid (rows never move); its values only while the caller holds the
  // enumerator's lock (getLock).
  AllocatorRecord* getAllocator(int pureTag);

  // Every row forgets its thread and frame; stamps and object indexes stay,
  // so the tags the objects carry stay handed out.
  void clearAllocators();

  void setObjectIndex(int pureTag, int objectIndex);

  // Rows handed out and not given back; tags given back that were not.
  // Rows watched: handed out, tagged, and not yet found freed; of them, the
  // survivors.
  int getLiveCount();
  int getWatchedCount();
  int getSurvivorCount();
  int64_t getIgnoredReturnCount();

  KLock* getLock() { return &myLock; }

 private:
  // A freed object's row goes back, its watch ended. Under myLock.
  void forget(int pureTag);

  KLock myLock;
  int myLiveCount = 0;
  int64_t myIgnoredReturnCount = 0;
  // Under myLock: whether a row is watched, by tag, and how many are.
  std::vector<bool> myWatched;
  int myWatchedCount = 0;
  // A young object, with the count of ended collections after which it is
  // asked about next and the asks it has left before it is a survivor.
  struct YoungEntry {
    WeakWatchList::Entry entry;
    int64_t askAfter;
    int agesLeft;
  };
  // Under myLock: the young objects in the order of their next ask (the
  // order they are added in: the count of collections only grows, and is
  // read under myLock); those before myYoungHead are taken by the step
  // under way.
  std::vector<YoungEntry> myYoung;
  size_t myYoungHead = 0;
  WeakWatchList mySurvivors;  // under myLock
  // One sweep step at a time (a step that finds the turn taken does
  // nothing; taken before myLock); the batch of a step is kept to spare an
  // allocation per step.
  KLock mySweepTurn;
  std::vector<YoungEntry> myYoungBatch;
  std::vector<WeakWatchList::Taken> mySweepBatch;
};

// Made by Agent_OnLoad before the database and never freed (the agent's
// threads may still use it while the process exits). Null in the front end.
extern ObjectEnumerator* ourObjectEnumerator;

#endif
