#ifndef CVP_FOUNDATION_SHAREDWORDMUTEX_H
#define CVP_FOUNDATION_SHAREDWORDMUTEX_H

// The InterProcessMutex of systems without named mutexes: one int in shared
// memory that holds the id of the owning process, 0 when free, changed only
// by compare-and-swap.
//
// The word is writable by every local user, so whatever it holds is outside
// input: a live process that never lets go (or an unrelated program that was
// given a dead owner's pid) makes lock() give up at its deadline; an owner
// that no longer exists, or a value that names no process, is taken over.
//
// Threads of one process share one pid and so cannot tell each other apart
// in the word; they queue on a process-local lock first, and each waits there
// only until its own deadline, so a busy word costs every caller one wait
// limit, not one per thread ahead of it. A thread that holds the local lock
// and finds its own pid in the word knows the word is stale. So a process
// keeps one SharedWordMutex per word (the process-wide marker areas are made
// once).

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/InterProcessMutex.h"

class SharedWordMutex : public InterProcessMutex {
 public:
  // word: the shared owner word, or null when its segment could not be
  // attached (the mutex is then invalid). A word given is detached by the
  // destructor (MarkerPlatform::detachSharedMemory).
  explicit SharedWordMutex(volatile int32_t* word, int waitLimitMs = kDefaultWaitLimitMs);
  ~SharedWordMutex() override;
  SharedWordMutex(const SharedWordMutex&) = delete;
  SharedWordMutex& operator=(const SharedWordMutex&) = delete;

  bool isValid() const override { return myWord != nullptr; }
  bool lock() override;
  void unlock() override;
  // Names the owner the last failed lock() saw in the word.
  KString busyText() const override;

  // The owner word as last seen by a failed lock().
  int lastOwner() const { return myLastOwner.load(std::memory_order_relaxed); }

  // Stores value when *word equals expected; returns the old value.
  static int32_t testAndSet(volatile int32_t* word, int32_t expected, int32_t value);

 private:
  volatile int32_t* myWord;
  int myWaitLimitMs;
  int myOwnPid;  // valid while locked
  std::atomic<int> myLastOwner;
  std::timed_mutex myLocalLock;
};

#endif
