#include "foundation/InterProcessMutex.h"

#include <algorithm>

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

InterProcessMutex::InterProcessMutex(volatile int32_t* word, int waitLimitMs)
    : myWord(word), myWaitLimitMs(waitLimitMs), myOwnPid(0), myLastOwner(0) {
}

int32_t InterProcessMutex::testAndSet(volatile int32_t* word, int32_t expected, int32_t value) {
  __atomic_compare_exchange_n(word, &expected, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;  // the old value, whether or not it was replaced
}

bool InterProcessMutex::lock() {
  if (myWord == nullptr) {
    return false;
  }
  myLocalLock.enterLock();
  const int ownPid = MarkerPlatform::currentProcessId();
  const int64_t deadline = MarkerPlatform::monotonicMs() + myWaitLimitMs;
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
      myLastOwner = owner;
      myLocalLock.exitLock();
      return false;
    }
    if (!ownerGone) {
      MarkerPlatform::sleepMs(static_cast<int>(std::min<int64_t>(sleepMs, deadline - now)));
      sleepMs = std::min(sleepMs * 2, kLongestSleepMs);
    }
    // else another process was quicker to take it: look again at once.
  }
}

void InterProcessMutex::unlock() {
  // Only our own pid is cleared: if something rewrote the word meanwhile,
  // that lock is not ours to release.
  testAndSet(myWord, myOwnPid, 0);
  myLocalLock.exitLock();
}
