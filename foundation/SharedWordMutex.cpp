#include "foundation/SharedWordMutex.h"

#include <algorithm>
#include <chrono>

#include "foundation/MarkerPlatform.h"

namespace {

// Legitimate holders keep the lock for a walk over the area (well under a
// millisecond to a few tens of them), so the first retries come quickly and
// the sleeps grow to the 100 ms the original design slept between checks.
const int kFirstSleepMs = 1;
const int kLongestSleepMs = 100;

int32_t readWord(volatile int32_t* word) {
  return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}

}  // namespace

SharedWordMutex::SharedWordMutex(volatile int32_t* word, int waitLimitMs)
    : myWord(word), myWaitLimitMs(waitLimitMs), myOwnPid(0), myLastOwner(0) {
}

SharedWordMutex::~SharedWordMutex() {
  MarkerPlatform::detachSharedMemory(myWord);
}

int32_t SharedWordMutex::testAndSet(volatile int32_t* word, int32_t expected, int32_t value) {
  __atomic_compare_exchange_n(word, &expected, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;  // the old value, whether or not it was replaced
}

bool SharedWordMutex::lock() {
  if (myWord == nullptr) {
    return false;
  }
  // The deadline is set before the local queue: the time spent behind other
  // threads of this process is part of this call's wait.
  const int64_t deadline = MarkerPlatform::monotonicMs() + myWaitLimitMs;
  if (!myLocalLock.try_lock_for(std::chrono::milliseconds(myWaitLimitMs))) {
    myLastOwner.store(readWord(myWord), std::memory_order_relaxed);
    return false;
  }
  const int ownPid = MarkerPlatform::currentProcessId();
  int sleepMs = kFirstSleepMs;
  for (;;) {
    const int32_t owner = readWord(myWord);
    if (owner == ownPid) {
      // No other thread of this process holds it (we hold the local lock),
      // and unlock() always clears our pid: the word was forged or left by
      // a process that had our pid before. It is ours as it stands.
      myOwnPid = ownPid;
      return true;
    }
    const bool ownerGone = owner == 0 || !MarkerPlatform::isProcessAlive(owner);
    if (ownerGone && testAndSet(myWord, owner, ownPid) == owner) {
      // Free, or its owner is gone (a process that died holding it, or a
      // value that names no process).
      myOwnPid = ownPid;
      return true;
    }
    const int64_t now = MarkerPlatform::monotonicMs();
    if (now >= deadline) {
      myLastOwner.store(owner, std::memory_order_relaxed);
      myLocalLock.unlock();
      return false;
    }
    if (!ownerGone) {
      MarkerPlatform::sleepMs(static_cast<int>(std::min<int64_t>(sleepMs, deadline - now)));
      sleepMs = std::min(sleepMs * 2, kLongestSleepMs);
    }
    // else another process was quicker to take it: look again at once.
  }
}

void SharedWordMutex::unlock() {
  // Only our own pid is cleared: if something rewrote the word meanwhile,
  // that lock is not ours to release.
  testAndSet(myWord, myOwnPid, 0);
  myLocalLock.unlock();
}

KString SharedWordMutex::busyText() const {
  return KString("the marker area's lock stayed with process ") + lastOwner();
}
