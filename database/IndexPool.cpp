/*
 * Hands out row ids from a last-in first-out free list, then from a counter. Clearing and
 * startFreshAt both empty the list and reset the counter.
 */
#include "database/IndexPool.h"

#include "database/KIntChunkMap.h"
#include "foundation/KLock.h"

#if CVP_LOCK_CHECKS_BUILT
// Only pools marked by guardWithOurLock check, and only in builds with lock checks; peekNextIndex
// has no check since it changes nothing.
#define CHECK_POOL_LOCK() \
  if (myGuarded) {        \
    KASSERT_OUR_LOCK_HELD(); \
  }
#else
#define CHECK_POOL_LOCK()
#endif

IndexPool::IndexPool(int initialIndex)
    : myFreeIndexes(10), myNextIndex(initialIndex), myInitialIndex(initialIndex) {}

int IndexPool::nextIndex() {
  CHECK_POOL_LOCK();
  if (!myFreeIndexes.empty()) return myFreeIndexes.removeLast();
  // With the counter at kMaxRecordIndex, that id is still returned; the counter then passes the
  // limit, and afterwards only released ids come out.
  if (myNextIndex > kchunk::kMaxRecordIndex) return -1;
  return myNextIndex++;
}

int IndexPool::peekNextIndex() const {
  if (!myFreeIndexes.empty()) return myFreeIndexes.getLast();
  if (myNextIndex > kchunk::kMaxRecordIndex) return -1;
  return myNextIndex;
}

void IndexPool::releaseIndex(int index) {
  CHECK_POOL_LOCK();
  myFreeIndexes.add(index);
}

void IndexPool::clearIndexPool() {
  CHECK_POOL_LOCK();
  // Keeps the free list's capacity; only its content is forgotten.
  myFreeIndexes.removeRange(0, myFreeIndexes.size());
  myNextIndex = myInitialIndex;
}

void IndexPool::startFreshAt(int next) {
  CHECK_POOL_LOCK();
  myFreeIndexes.removeRange(0, myFreeIndexes.size());
  myNextIndex = next < myInitialIndex ? myInitialIndex : next;
}
