#ifndef CVP_FOUNDATION_KLOCK_H
#define CVP_FOUNDATION_KLOCK_H

// KLock: a recursive mutex. LockHolder: takes a KLock for one scope.
//
// ourLock is the agent-wide lock: engine events, Core/Callback natives, each
// sampling pass, database writes, snapshot writing and the class-load hook
// run under it. It is recursive because those paths nest (a native holding
// it calls code that takes it again). Nothing that holds it waits for a
// class redefinition or retransformation: the hook runs under it while the
// VM holds the classes being changed (the Callback class is redefined
// without it). A KLock is never
// destroyed: agent threads may still hold it while the process exits.

#include <pthread.h>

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

 private:
  pthread_mutex_t myMutex;
};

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

#define CVP_STRINGIFY2(x) #x
#define CVP_STRINGIFY(x) CVP_STRINGIFY2(x)
// "File.cpp(123)" of the call site, for LockHolder.
#define LOCK_PLACE CVP_FILE_NAME "(" CVP_STRINGIFY(__LINE__) ")"

extern KLock ourLock;

#endif
