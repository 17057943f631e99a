#ifndef CVP_FOUNDATION_SYNCHRONIZEDQUEUE_H
#define CVP_FOUNDATION_SYNCHRONIZEDQUEUE_H

// A small thread-safe FIFO, filled by JVMTI event threads and drained by
// whoever needs the elements. Any method may be called with ourLock (or any
// other lock) held: the queue never calls out while it holds its own lock,
// so that lock is always the innermost and cannot take part in a deadlock.
//
// Taking an element costs the same however long the queue is: the oldest
// element is found at myHead, and the array is compacted only once the taken
// elements outnumber those left, so a drain of n elements copies at most n.
// A queue that some event fills by the hundred thousand (classes unloaded
// by one collection) is drained in linear time, not quadratic.

#include "foundation/KLock.h"
#include "foundation/KVector.h"

template <typename T>
class SynchronizedQueue {
 public:
  SynchronizedQueue() : myItems(10), myHead(0) {}

  void add(T value) {
    LockHolder holder(&myQueueLock, nullptr);
    myItems.add(value);
  }

  // The oldest element, or the zero value of T when empty. Drainers stop at
  // the zero value, so a queued zero also ends draining.
  T poll() {
    LockHolder holder(&myQueueLock, nullptr);
    if (myHead == myItems.size()) {
      return T();
    }
    T first = myItems.get(myHead++);
    if (myHead == myItems.size()) {
      myItems.removeRange(0, myHead);  // nothing left to move
      myHead = 0;
    } else if (myHead > kCompactAfter && myHead > myItems.size() - myHead) {
      myItems.removeRange(0, myHead);
      myHead = 0;
    }
    return first;
  }

  // Moves every queued element, oldest first, to the end of op_items; false
  // when there was none. One call for a whole drain: the lock is taken once,
  // and an adder waits for no more than the copy.
  bool takeAll(KVector<T>* op_items) {
    LockHolder holder(&myQueueLock, nullptr);
    if (myHead == myItems.size()) {
      return false;
    }
    for (int i = myHead; i < myItems.size(); i++) {
      op_items->add(myItems.get(i));
    }
    myItems.removeRange(0, myItems.size());
    myHead = 0;
    return true;
  }

  int size() {
    LockHolder holder(&myQueueLock, nullptr);
    return myItems.size() - myHead;
  }

 private:
  // Taken elements left in front of the array before it is compacted: a
  // queue that stays short never moves its elements.
  static constexpr int kCompactAfter = 64;

  KVector<T> myItems;
  int myHead;  // index of the oldest element; elements before it are taken
  KLock myQueueLock;
};

#endif
