// The allocation-tag pool on a real agent database: ids handed out and
// given back, rows detached by clearing, and returns that come twice or
// from another thread while tags are handed out (the sweep's, from the
// sampler thread; AllocationRecorderJVMTest sweeps in a real JVM).

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engines/ObjectEnumerator.h"
#include "tests/support/EngineTestSupport.h"

namespace {

class ObjectEnumeratorTest : public EngineTest {
 protected:
  ObjectEnumerator myPool;
};

TEST_F(ObjectEnumeratorTest, TagsAreRowsOfTheThreadAndFrameAndComeBackReused) {
  const int first = myPool.store_allocation_info(ourVMStartThread, 5);
  const int second = myPool.store_allocation_info(ourOldestDeadThreads, 6);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  myPool.setObjectIndex(first, -17);
  EXPECT_EQ(myPool.getAllocator(first)->objectIndex, -17);

  myPool.return_tag_to_pool(first);
  AllocatorRecord* returned = myPool.getAllocator(first);
  EXPECT_EQ(returned->trn, 0);
  EXPECT_EQ(returned->frame, 0);
  EXPECT_LT(returned->stamp, 0);

  const int reused = myPool.store_allocation_info(ourOldestDeadThreads, 9);
  EXPECT_EQ(reused, first);
  AllocatorRecord* record = myPool.getAllocator(reused);
  EXPECT_EQ(record->trn, ourOldestDeadThreads->myTRN);
  EXPECT_EQ(record->frame, 9);
  EXPECT_EQ(record->objectIndex, 0);
  EXPECT_EQ(myPool.getLiveCount(), 2);
  EXPECT_EQ(myPool.getAllocator(ourDB->allocatorTable->getCapacity()), nullptr);
}

TEST_F(ObjectEnumeratorTest, ClearingDetachesRowsButKeepsThemHandedOut) {
  const int tag = myPool.store_allocation_info(ourVMStartThread, 5);
  myPool.setObjectIndex(tag, -3);
  const int stamp = myPool.getAllocator(tag)->stamp;
  myPool.clearAllocators();
  AllocatorRecord* record = myPool.getAllocator(tag);
  EXPECT_EQ(record->trn, 0);
  EXPECT_EQ(record->frame, 0);
  EXPECT_EQ(record->objectIndex, -3);
  EXPECT_EQ(record->stamp, stamp);
  // The object still carries the tag; its row goes back once.
  myPool.return_tag_to_pool(tag);
  EXPECT_EQ(myPool.getLiveCount(), 0);
  EXPECT_EQ(myPool.getIgnoredReturnCount(), 0);
}

// A row given back twice, or a tag never handed out, must not release an
// id twice: the pool would later give one row to two live objects.
TEST_F(ObjectEnumeratorTest, ReturnsOfRowsNotHandedOutAreIgnored) {
  const int tag = myPool.store_allocation_info(ourVMStartThread, 5);
  myPool.return_tag_to_pool(tag);
  myPool.return_tag_to_pool(tag);
  myPool.return_tag_to_pool(4711);
  EXPECT_EQ(myPool.getIgnoredReturnCount(), 2);
  const int a = myPool.store_allocation_info(ourVMStartThread, 5);
  const int b = myPool.store_allocation_info(ourVMStartThread, 5);
  EXPECT_NE(a, b);
  EXPECT_EQ(myPool.getLiveCount(), 2);
}

// Allocating threads hand tags out while other threads, as the sweep does
// from the sampler thread, give back tags of objects freed long ago. No live
// tag may ever be handed out a second time.
TEST_F(ObjectEnumeratorTest, LateReturnsFromOtherThreadsKeepThePoolConsistent) {
  constexpr int kAllocators = 4;
  constexpr int kPerAllocator = 20000;
  std::mutex freedLock;
  std::vector<int> freed;
  std::set<int> live;
  std::mutex liveLock;
  std::atomic<bool> duplicate{false};
  std::atomic<int> allocatorsDone{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kAllocators; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerAllocator; i++) {
        const int tag = myPool.store_allocation_info(ourVMStartThread, t + 1);
        {
          std::lock_guard<std::mutex> holder(liveLock);
          if (!live.insert(tag).second) duplicate = true;
        }
        if (i % 3 != 0) {
          std::lock_guard<std::mutex> holder(liveLock);
          live.erase(tag);
          std::lock_guard<std::mutex> freedHolder(freedLock);
          freed.push_back(tag);
        }
      }
      allocatorsDone++;
    });
  }
  for (int t = 0; t < 2; t++) {
    threads.emplace_back([&] {
      for (;;) {
        int tag = 0;
        {
          std::lock_guard<std::mutex> holder(freedLock);
          if (!freed.empty()) {
            tag = freed.back();
            freed.pop_back();
          }
        }
        if (tag != 0) {
          myPool.return_tag_to_pool(tag);
        } else if (allocatorsDone == kAllocators) {
          return;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_FALSE(duplicate);
  EXPECT_EQ(myPool.getIgnoredReturnCount(), 0);
  EXPECT_EQ(myPool.getLiveCount(), static_cast<int>(live.size()));
  for (int tag : live) {
    EXPECT_GT(myPool.getAllocator(tag)->stamp, 0);
  }
}

}  // namespace
