#ifndef CVP_FOUNDATION_KLOCK_H
#define CVP_FOUNDATION_KLOCK_H

// KLock: a recursive mutex. LockHolder: takes a KLock for one scope; TryLockHolder: only if no thread holds it.
//
// ourLock is the agent-wide lock: engine events, Core/Callback natives, each
// sampling pass, database writes, snapshot writing and the class-load hook
// run under it. It is recursive because those paths nest (a native holding
// it calls code that takes it again). Nothing that holds it waits for a
// class redefinition or retransformation: the hook runs under it while the
// VM holds the classes being changed (the Callback class is redefined
// without it). Nor does anything run Java code under it (a JNI method call,
// a thrown exception's constructor, AddModuleReads): a thread that waits
// for it in an event handler may hold the VM's lock on a class that code
// needs. A KLock is never destroyed: agent threads may still hold it while
// the process exits.

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "foundation/KAssert.h"

class KLock {
 public:
  KLock();
  KLock(const KLock&) = delete;
  KLock& operator=(const KLock&) = delete;

  void enterLock();
  // Takes the lock when it is free or already this thread's; false at once
  // when another thread holds it.
  bool tryEnterLock();
  void exitLock();

  // Whether the calling thread holds the lock. Kept in every build (a store
  // on the first entry and on the last exit); asked by the checks below.
  bool isHeldByCurrentThread() const {
    return myOwner.load(std::memory_order_relaxed) == currentThreadToken();
  }

 private:
  static uintptr_t currentThreadToken() { return static_cast<uintptr_t>(pthread_self()); }
  void entered();

  pthread_mutex_t myMutex;
  // The holding thread's token, 0 when free; written by the holder only.
  std::atomic<uintptr_t> myOwner{0};
  int myDepth = 0;  // entries of the holder; touched by the holder only
};

// What ourLock guards (the method registry, the frame storage, the string
// pool and the rest of the agent's database) asserts at its entry points
// that the calling thread holds it: in the debug and the sanitizer builds,
// once the agent runs (ourLockChecksArmed, set when the agent loads). Unit
// tests that drive those parts from one thread leave the checks unarmed.
#if !defined(NDEBUG) || defined(CVP_LOCK_CHECKS)
#define CVP_LOCK_CHECKS_BUILT 1
#define KASSERT_OUR_LOCK_HELD() \
  ((!ourLockChecksArmed || ourLock.isHeldByCurrentThread()) ? (void)0 \
                                                            : kassertFailed("ourLock held", CVP_FILE_NAME, __LINE__))
#else
#define CVP_LOCK_CHECKS_BUILT 0
#define KASSERT_OUR_LOCK_HELD() ((void)0)
#endif

class LockHolder {
 public:
  // place names the call site, e.g. "CoreNatives.cpp(477)" (LOCK_PLACE); it
  // is neither stored nor used, and may be null.
  LockHolder(KLock* lock, const char* place) : myHeldLock(lock) {
    (void)place;
    myHeldLock->enterLock();
  }
  ~LockHolder() { myHeldLock->exitLock(); }

  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  KLock* myHeldLock;
};

// Takes a KLock for one scope only when no thread holds it, the calling one
// included (the form of "one at a time; a caller that finds it taken does
// nothing"); held() says whether it did. Unlike tryEnterLock it does not
// nest: a turn taken again on its own thread would run a second sweep step
// inside the first, over the batch the first is still using.
class TryLockHolder {
 public:
  explicit TryLockHolder(KLock* lock)
      : myLock(lock), myHeld(!lock->isHeldByCurrentThread() && lock->tryEnterLock()) {}
  ~TryLockHolder() {
    if (myHeld) myLock->exitLock();
  }
  TryLockHolder(const TryLockHolder&) = delete;
  TryLockHolder& operator=(const TryLockHolder&) = delete;
  bool held() const { return myHeld; }

 private:
  KLock* myLock;
  bool myHeld;
};

#define CVP_STRINGIFY2(x) #x
#define CVP_STRINGIFY(x) CVP_STRINGIFY2(x)
// "File.cpp(123)" of the call site, for LockHolder.
#define LOCK_PLACE CVP_FILE_NAME "(" CVP_STRINGIFY(__LINE__) ")"

extern KLock ourLock;
extern bool ourLockChecksArmed;

#endif
