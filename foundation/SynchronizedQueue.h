#ifndef CVP_FOUNDATION_SYNCHRONIZEDQUEUE_H
#define CVP_FOUNDATION_SYNCHRONIZEDQUEUE_H

// A small thread-safe FIFO: filled from JVMTI event threads, drained on
// another thread without ourLock. Its own lock is held only while one element
// is added or taken, and no other lock is taken inside it.

#include "foundation/KLock.h"
#include "foundation/KVector.h"

template <typename T>
class SynchronizedQueue {
 public:
  SynchronizedQueue() : myItems(10) {}

  void add(T value) {
    LockHolder holder(&myQueueLock, nullptr);
    myItems.add(value);
  }

  // The oldest element, or the zero value of T when empty. Drainers stop at
  // the zero value, so a queued zero also ends draining.
  T poll() {
    LockHolder holder(&myQueueLock, nullptr);
    if (myItems.empty()) {
      return T();
    }
    T first = myItems.get(0);
    myItems.removeRange(0, 1);
    return first;
  }

 private:
  KVector<T> myItems;
  KLock myQueueLock;
};

#endif
