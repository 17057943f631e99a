#ifndef CVP_DATABASE_INDEXPOOL_H
#define CVP_DATABASE_INDEXPOOL_H

// The row ids of one table. Released ids are reused last-in first-out
// before any fresh id is taken, which keeps the chunks that are already
// allocated filled without ever searching them for holes. The pool keeps no
// record of ids in use: releasing an id twice is the owner's bug.
//
// Fresh ids end at the largest id a record store can address; after it
// nextIndex answers -1 rather than a wrapped, negative id.
//
// Locking is the owner's: ourLock for the pools of the agent's own
// database, which guardWithOurLock marks so that every change of them
// checks that the caller holds it (KASSERT_OUR_LOCK_HELD: the debug and
// sanitizer builds, once the agent runs).

#include "foundation/KVector.h"

class IndexPool {
 public:
  explicit IndexPool(int initialIndex);

  // The last released id, else the next fresh one; -1 once fresh ids are
  // exhausted.
  int nextIndex();
  int peekNextIndex() const;
  void releaseIndex(int index);
  void clearIndexPool();
  // Forgets every released id and hands out fresh ids from next on (at
  // least the initial id): the ids below are taken. Past the last
  // addressable id the pool is exhausted at once.
  void startFreshAt(int next);

  void guardWithOurLock() { myGuarded = true; }

  int getInitialIndex() const { return myInitialIndex; }
  int getFreeCount() const { return myFreeIndexes.size(); }

 private:
  KVector<int> myFreeIndexes;
  int myNextIndex;
  int myInitialIndex;
  bool myGuarded = false;
};

#endif
