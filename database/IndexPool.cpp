#include "database/IndexPool.h"

#include "database/KIntChunkMap.h"

IndexPool::IndexPool(int initialIndex)
    : myFreeIndexes(10), myNextIndex(initialIndex), myInitialIndex(initialIndex) {}

int IndexPool::nextIndex() {
  if (!myFreeIndexes.empty()) return myFreeIndexes.removeLast();
  if (myNextIndex > kchunk::kMaxRecordIndex) return -1;
  return myNextIndex++;
}

int IndexPool::peekNextIndex() const {
  if (!myFreeIndexes.empty()) return myFreeIndexes.getLast();
  if (myNextIndex > kchunk::kMaxRecordIndex) return -1;
  return myNextIndex;
}

void IndexPool::releaseIndex(int index) { myFreeIndexes.add(index); }

void IndexPool::clearIndexPool() {
  // Keeps the free list's capacity; only its content is forgotten.
  myFreeIndexes.removeRange(0, myFreeIndexes.size());
  myNextIndex = myInitialIndex;
}

void IndexPool::startFreshAt(int next) {
  myFreeIndexes.removeRange(0, myFreeIndexes.size());
  myNextIndex = next < myInitialIndex ? myInitialIndex : next;
}
