#ifndef CVP_FOUNDATION_INTERPROCESSMUTEX_H
#define CVP_FOUNDATION_INTERPROCESSMUTEX_H

// A lock shared by every process of the host; it guards the records of a
// marker area. Its forms: a pid in a shared word (SharedWordMutex, on Linux)
// and a named system mutex (Windows); MarkerPlatform makes the one of its
// system.
//
// Every local user can take the lock, so a holder may never let go: lock()
// gives up after the mutex's wait limit, counted from the call, however many
// threads of this process wait at the same time, and the caller skips its
// operation. An owner that no longer exists loses the lock to the next
// process that wants it.

#include "foundation/KString.h"

class InterProcessMutex {
 public:
  static constexpr int kDefaultWaitLimitMs = 2000;

  virtual ~InterProcessMutex() = default;

  // False when the lock could not be created or opened; lock() then fails.
  virtual bool isValid() const = 0;

  // True when the calling thread now holds the lock; false when the mutex is
  // invalid or the wait limit ran out. Every true is paired with unlock() on
  // the same thread.
  virtual bool lock() = 0;
  virtual void unlock() = 0;

  // Why the last lock() of any thread failed, for the caller's message.
  virtual KString busyText() const = 0;
};

// Holds an InterProcessMutex for one scope when it can be had.
class MutexLockHolder {
 public:
  explicit MutexLockHolder(InterProcessMutex* mutex) : myMutex(mutex), myLocked(mutex->lock()) {}
  ~MutexLockHolder() {
    if (myLocked) {
      myMutex->unlock();
    }
  }
  MutexLockHolder(const MutexLockHolder&) = delete;
  MutexLockHolder& operator=(const MutexLockHolder&) = delete;

  bool isLocked() const { return myLocked; }

 private:
  InterProcessMutex* myMutex;
  bool myLocked;
};

#endif
