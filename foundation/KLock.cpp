#include "foundation/KLock.h"

#include <cerrno>

// Built before every other static object of the library (lowest user init
// priority), so that any static initialiser may already take it.
__attribute__((init_priority(101))) KLock ourLock;
bool ourLockChecksArmed = false;

KLock::KLock() {
  // The type must be PTHREAD_MUTEX_RECURSIVE by name: a numeric type from
  // another platform leaves a default (non-recursive) mutex behind, which
  // deadlocks on the first nested LockHolder.
  pthread_mutexattr_t attributes;
  int rc = pthread_mutexattr_init(&attributes);
  KASSERT_TEXT(rc == 0, "pthread_mutexattr_init(&attributes) == 0");
  rc = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  KASSERT_TEXT(rc == 0, "pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0");
  rc = pthread_mutex_init(&myMutex, &attributes);
  KASSERT_TEXT(rc == 0, "pthread_mutex_init(&myMutex, &attributes) == 0");
  pthread_mutexattr_destroy(&attributes);
}

void KLock::enterLock() {
  int rc = pthread_mutex_lock(&myMutex);
  // Fails only on a broken mutex or a recursion count overflow.
  KASSERT_TEXT(rc == 0, "pthread_mutex_lock(&myMutex) == 0");
  entered();
}

void KLock::entered() {
  if (myDepth++ == 0) {
    myOwner.store(currentThreadToken(), std::memory_order_relaxed);
  }
}

bool KLock::tryEnterLock() {
  int rc = pthread_mutex_trylock(&myMutex);
  KASSERT_TEXT(rc == 0 || rc == EBUSY, "pthread_mutex_trylock(&myMutex) is 0 or EBUSY");
  if (rc == 0) {
    entered();
  }
  return rc == 0;
}

void KLock::exitLock() {
  if (isHeldByCurrentThread() && --myDepth == 0) {
    myOwner.store(0, std::memory_order_relaxed);
  }
  int rc = pthread_mutex_unlock(&myMutex);
  // EPERM: released by a thread that does not hold it.
  KASSERT_TEXT(rc == 0, "pthread_mutex_unlock(&myMutex) == 0");
}
