#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/KLock.h"

namespace {

TEST(KLock, NestedHoldersDoNotBlockAndReleaseAtTheOutermostScope) {
  std::atomic<bool> otherHasLock(false);
  std::thread other;
  {
    LockHolder outer(&ourLock, LOCK_PLACE);
    {
      LockHolder inner(&ourLock, nullptr);  // would deadlock on a non-recursive mutex
      other = std::thread([&] {
        LockHolder holder(&ourLock, LOCK_PLACE);
        otherHasLock.store(true);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_FALSE(otherHasLock.load());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(otherHasLock.load()) << "released after the inner scope only";
  }
  other.join();
  EXPECT_TRUE(otherHasLock.load());
}

TEST(KLock, SerialisesNestedCriticalSections) {
  KLock lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; i++) {
        LockHolder outer(&lock, LOCK_PLACE);
        LockHolder inner(&lock, LOCK_PLACE);
        counter = counter + 1;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(80000, counter);
}

// The allocation path spins on tryEnterLock before blocking: it must fail
// while another thread holds the lock, nest like enterLock on the holder's
// own thread, and take the lock once it is free.
TEST(KLock, TryEnterFailsWhileAnotherThreadHoldsItAndNestsOnTheHolder) {
  KLock lock;
  ASSERT_TRUE(lock.tryEnterLock());
  EXPECT_TRUE(lock.tryEnterLock()) << "held by this thread already";
  bool otherGotIt = true;
  std::thread([&] { otherGotIt = lock.tryEnterLock(); }).join();
  EXPECT_FALSE(otherGotIt);
  lock.exitLock();
  std::thread([&] { otherGotIt = lock.tryEnterLock(); }).join();
  EXPECT_FALSE(otherGotIt) << "still held once";
  lock.exitLock();
  std::thread([&] {
    otherGotIt = lock.tryEnterLock();
    if (otherGotIt) lock.exitLock();
  }).join();
  EXPECT_TRUE(otherGotIt);
}

// The holder is known from the first entry to the last exit, on every path
// in; no other thread counts as holding it meanwhile.
TEST(KLock, KnowsWhetherTheCallingThreadHoldsIt) {
  KLock lock;
  EXPECT_FALSE(lock.isHeldByCurrentThread());
  lock.enterLock();
  ASSERT_TRUE(lock.tryEnterLock());
  EXPECT_TRUE(lock.isHeldByCurrentThread());
  bool otherHolds = true;
  std::thread([&] { otherHolds = lock.isHeldByCurrentThread(); }).join();
  EXPECT_FALSE(otherHolds);
  lock.exitLock();
  EXPECT_TRUE(lock.isHeldByCurrentThread()) << "entered twice, left once";
  lock.exitLock();
  EXPECT_FALSE(lock.isHeldByCurrentThread());
  std::thread([&] {
    ASSERT_TRUE(lock.tryEnterLock());
    otherHolds = lock.isHeldByCurrentThread();
    lock.exitLock();
  }).join();
  EXPECT_TRUE(otherHolds);
  EXPECT_FALSE(lock.isHeldByCurrentThread());
}

// A sweep turn: taken only where no thread holds the lock. The thread that
// holds it already, by a holder of either kind, does not get it again (a
// step nested in its own step would share its batch); another thread gets
// it once it is let go.
TEST(KLock, TryLockHolderTakesOnlyALockNoThreadHolds) {
  KLock lock;
  auto triedOnAnotherThread = [&] {
    bool held = true;
    std::thread([&] { held = TryLockHolder(&lock).held(); }).join();
    return held;
  };
  {
    TryLockHolder turn(&lock);
    ASSERT_TRUE(turn.held());
    {
      TryLockHolder again(&lock);
      EXPECT_FALSE(again.held()) << "taken again by its own holder";
    }
    EXPECT_TRUE(lock.isHeldByCurrentThread()) << "a turn not taken lets nothing go";
    EXPECT_FALSE(triedOnAnotherThread());
  }
  EXPECT_FALSE(lock.isHeldByCurrentThread());
  {
    LockHolder look(&lock, LOCK_PLACE);
    EXPECT_FALSE(TryLockHolder(&lock).held()) << "taken inside a LockHolder of its own thread";
    EXPECT_FALSE(triedOnAnotherThread());
  }
  EXPECT_TRUE(triedOnAnotherThread());
  EXPECT_FALSE(lock.isHeldByCurrentThread());
}

TEST(KLock, PlaceNamesFileAndLine) {
  EXPECT_STREQ("KLockTest.cpp(" CVP_STRINGIFY(__LINE__) ")", LOCK_PLACE);
}

TEST(KLockDeathTest, ReleasingALockNotHeldIsAnAssertion) {
  EXPECT_DEATH(
      {
        KLock lock;
        lock.exitLock();
      },
      "Assertion failed: pthread_mutex_unlock");
}

}  // namespace
