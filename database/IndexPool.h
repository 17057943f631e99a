#ifndef CVP_DATABASE_INDEXPOOL_H
#define CVP_DATABASE_INDEXPOOL_H

// Hands out the record ids of one table. A released id is handed out again
// before any fresh one, the most recently released first, so the record
// store stays dense without a scan for holes. The pool does not know which
// ids are in use; its owner releases each id once.
//
// Fresh ids stop at the largest id a record store can address: past it
// nextIndex answers -1 instead of wrapping to a negative id.
//
// No lock: the owner serialises every use (ourLock in the agent).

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

  int getInitialIndex() const { return myInitialIndex; }
  int getFreeCount() const { return myFreeIndexes.size(); }

 private:
  KVector<int> myFreeIndexes;
  int myNextIndex;
  int myInitialIndex;
};

#endif
