#ifndef CVP_FOUNDATION_INTERPROCESSMUTEX_H
#define CVP_FOUNDATION_INTERPROCESSMUTEX_H

// A lock shared by every process of the host: one int in shared memory that
// holds the id of the owning process, 0 when free. It guards the records of
// a marker area.
//
// The word is writable by every local user, so whatever it holds is outside
// input. Waiting is bounded: a lock held by a live process that never lets
// go (or by an unrelated program that was given a dead owner's pid) makes
// lock() give up after the wait limit, and the caller skips its operation.
// An owner that no longer exists loses the lock to the next process that
// wants it.
//
// Threads of one process share one pid and so cannot tell each other apart
// in the word; they queue on a process-local lock first. A thread that holds
// the local lock and finds its own pid in the word knows the word is stale.
// So a process keeps one InterProcessMutex per lock word (the process-wide
// marker areas are made once).

#include <cstdint>

#include "foundation/KLock.h"

class InterProcessMutex {
 public:
  static constexpr int kDefaultWaitLimitMs = 2000;

  // word: the shared owner word, or null when its segment could not be
  // attached (the mutex is then invalid and lock() always fails).
  explicit InterProcessMutex(volatile int32_t* word, int waitLimitMs = kDefaultWaitLimitMs);
  InterProcessMutex(const InterProcessMutex&) = delete;
  InterProcessMutex& operator=(const InterProcessMutex&) = delete;

  bool isValid() const { return myWord != nullptr; }
  volatile int32_t* word() const { return myWord; }

  // True when the calling thread now holds the lock; false when the mutex is
  // invalid or the wait limit ran out. Every true is paired with unlock().
  bool lock();
  void unlock();

  // The owner word as last seen by a failed lock(), for the caller's message.
  int lastOwner() const { return myLastOwner; }

  // Stores value when *word equals expected; returns the old value.
  static int32_t testAndSet(volatile int32_t* word, int32_t expected, int32_t value);

 private:
  volatile int32_t* myWord;
  int myWaitLimitMs;
  int myOwnPid;  // valid while locked
  int myLastOwner;
  KLock myLocalLock;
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
