/*
 * Tests KVector and KVectorSafe, growable arrays that double their capacity, and
 * SynchronizedQueue, a FIFO shared between threads. Its poll returns 0 when the queue is empty, so
 * every value queued here is nonzero. Vector tests pin capacities, half-open removeRange, reverse,
 * find, deleteContent and deep copies. Death tests check the range assertions and that a set past
 * the size ends the process through the log. Queue tests check adds, polls and takeAll against a
 * std::deque and race producers against one consumer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include "foundation/KString.h"
#include "foundation/KVector.h"
#include "foundation/SynchronizedQueue.h"
#include "tests/foundation/ChildProcess.h"

namespace {

TEST(KVector, DoublesFromInitialCapacityAndNeverShrinks) {
  KVector<int> v(1);
  std::vector<int> capacities;
  for (int i = 0; i < 9; i++) {
    v.add(i * 10);
    capacities.push_back(v.capacity());
  }
  // Capacity doubles when an add finds the array full: the third add takes 2 to 4, the fifth 4 to
  // 8, the ninth 8 to 16.
  EXPECT_EQ((std::vector<int>{1, 2, 4, 4, 8, 8, 8, 8, 16}), capacities);
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(i * 10, v.get(i));
  }
  v.removeRange(0, 9);
  EXPECT_EQ(0, v.size());
  EXPECT_EQ(16, v.capacity());
}

TEST(KVector, ConstructorFromValuesCopiesThem) {
  const unsigned char bytes[] = {1, 2, 3};
  KVector<unsigned char> v(bytes, 3);
  EXPECT_EQ(3, v.size());
  // The capacity equals the count copied, not a doubled value.
  EXPECT_EQ(3, v.capacity());
  EXPECT_EQ(3, v.get(2));
}

TEST(KVectorSafe, GrowthAndRemovalKeepEveryStringIntact) {
  KVectorSafe<KString> v(1);
  for (int i = 0; i < 100; i++) {
    v.add(KString("s") + i);
  }
  // Removing [10, 90) from 100 leaves s0..s9 then s90..s99, so s93 sits at 10 + 3 = 13 and s50 is
  // gone.
  v.removeRange(10, 90);
  ASSERT_EQ(20, v.size());
  for (int i = 0; i < 10; i++) {
    EXPECT_STREQ((KString("s") + i).c_str(), v.get(i).c_str());
    EXPECT_STREQ((KString("s") + (i + 90)).c_str(), v.get(i + 10).c_str());
  }
  EXPECT_EQ(13, v.find(KString("s93")));
  EXPECT_EQ(-1, v.find(KString("s50")));
}

TEST(KVector, RemoveRangeCases) {
  struct Case {
    int from;
    int to;
    std::vector<int> expected;
  };
  // Ranges are half-open: {2, 2} removes nothing, and {1, 3} removes elements 1 and 2.
  const Case cases[] = {
      {2, 2, {0, 1, 2, 3, 4}},
      {0, 5, {}},
      {1, 3, {0, 3, 4}},
      {3, 5, {0, 1, 2}},
      {0, 1, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    KVector<int> v(2);
    for (int i = 0; i < 5; i++) {
      v.add(i);
    }
    v.removeRange(c.from, c.to);
    std::vector<int> actual(v.data(), v.data() + v.size());
    EXPECT_EQ(c.expected, actual) << "removeRange(" << c.from << ", " << c.to << ")";
  }
}

TEST(KVector, ReverseFindAndLast) {
  // Counts of zero, one, two and five cover a reverse with nothing to swap, a single swap, and an
  // odd middle element that stays in place.
  for (int n : {0, 1, 2, 5}) {
    KVector<long> v(1);
    for (int i = 0; i < n; i++) {
      v.add(i);
    }
    v.reverse();
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(n - 1 - i, v.get(i)) << "n=" << n;
    }
  }
  KVector<int> empty(3);
  EXPECT_EQ(-1, empty.find(0));
  EXPECT_TRUE(empty.empty());
  KVector<int> v(3);
  v.add(7);
  v.add(8);
  EXPECT_EQ(8, v.getLast());
  EXPECT_EQ(8, v.removeLast());
  EXPECT_EQ(7, v.removeLast());
  EXPECT_EQ(0, v.size());
}

struct Counted {
  static int ourDeleted;
  // Counts destructor runs. The destructor is virtual, so deleting a CountedChild through a
  // Counted pointer still counts it, once.
  virtual ~Counted() { ourDeleted++; }
};
int Counted::ourDeleted = 0;
struct CountedChild : Counted {};

TEST(KVector, DeleteContentDeletesThroughVirtualDestructorAndSkipsNull) {
  Counted::ourDeleted = 0;
  KVector<Counted*> v(2);
  v.add(new Counted);
  v.add(nullptr);
  v.add(new CountedChild);
  v.deleteContent();
  // Two objects were deleted and the null entry was skipped; the vector is emptied and stays
  // usable.
  EXPECT_EQ(2, Counted::ourDeleted);
  EXPECT_EQ(0, v.size());
  v.add(new Counted);
  EXPECT_EQ(1, v.size());
  v.deleteContent();
}

TEST(KVector, ByteVectorInequality) {
  const unsigned char bytes[] = {1, 2, 3};
  KVector<unsigned char> a(bytes, 3);
  KVector<unsigned char> same(bytes, 3);
  KVector<unsigned char> other(bytes, 3);
  // The third argument is a debug code, which the range check reports, as the later death test
  // shows.
  other.set(1, 9, 1);
  KVector<unsigned char> shorter(bytes, 2);
  EXPECT_FALSE(a != a);
  EXPECT_FALSE(a != same);
  EXPECT_TRUE(a != other);
  EXPECT_TRUE(a != shorter);
}

TEST(KVector, CopiesAreDeep) {
  KVectorSafe<KString> a(1);
  a.add("x");
  KVectorSafe<KString> b(a);
  b.get(0) = KString("y");
  EXPECT_STREQ("x", a.get(0).c_str());
  KVector<int> c(1);
  c.add(1);
  KVector<int> d(4);
  d = c;
  d.add(2);
  EXPECT_EQ(1, c.size());
  EXPECT_EQ(2, d.size());
}

TEST(KVectorDeathTest, ReadsOutOfRangeAreAssertions) {
  KVector<int> v(4);
  v.add(1);
  EXPECT_DEATH(v.get(1), "Assertion failed: index < mySize, file KVector\\.h, line [0-9]+");
  EXPECT_DEATH(v.get(-1), "Assertion failed: index >= 0, file KVector\\.h");
  EXPECT_DEATH(v.removeRange(1, 0), "toIndex >= 0|fromIndex <= toIndex");
  EXPECT_DEATH(v.removeRange(0, 2), "toIndex <= mySize");
  KVector<int> empty(1);
  EXPECT_DEATH(empty.removeLast(), "mySize > 0");
  EXPECT_DEATH(KVector<int>(0), "initialCapacity > 0");
}

TEST(KVectorDeathTest, SetOutOfRangeEndsTheProcessThroughTheLog) {
  ChildResult child = runInChild([] {
    KVector<int> v(8);
    for (int i = 0; i < 5; i++) {
      v.add(i);
    }
    v.set(5, 42, 3);
  });
  ASSERT_TRUE(child.exited);
  // Index 5 equals the size, though it lies inside the capacity of 8, so set refuses it. The log's
  // error path exits with -1, which the parent sees as status 255.
  EXPECT_EQ(255, child.exitStatus);
  EXPECT_NE(std::string::npos, child.logText.find("]: error at KVector.h:11: index=5 size=5 debugCode=3\n"))
      << child.logText;
}

TEST(SynchronizedQueue, PollsInOrderThenZero) {
  SynchronizedQueue<int> queue;
  // Because 0 is the empty answer, a real 0 in the queue could not be told apart from it.
  EXPECT_EQ(0, queue.poll());
  queue.add(5);
  queue.add(7);
  EXPECT_EQ(5, queue.poll());
  EXPECT_EQ(7, queue.poll());
  EXPECT_EQ(0, queue.poll());
}

TEST(SynchronizedQueue, ConcurrentProducersLoseNothing) {
  SynchronizedQueue<int> queue;
  const int perThread = 2000;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; t++) {
    // Producer t adds t × 2000 + 1 through t × 2000 + 2000, so the four together add each value
    // from 1 to 8000 once.
    producers.emplace_back([&queue, t] {
      for (int i = 1; i <= perThread; i++) {
        queue.add(t * perThread + i);
      }
    });
  }
  long long sum = 0;
  int count = 0;
  std::atomic<bool> done(false);
  std::thread consumer([&] {
    for (;;) {
      int value = queue.poll();
      // A poll of 0 means empty for now. Once done is set, every producer has been joined, so one
      // more drain down to 0 collects all that remain.
      if (value == 0) {
        if (done.load()) {
          while ((value = queue.poll()) != 0) {
            sum += value;
            count++;
          }
          return;
        }
        std::this_thread::yield();
        continue;
      }
      sum += value;
      count++;
    }
  });
  for (auto& p : producers) {
    p.join();
  }
  done.store(true);
  consumer.join();
  long long n = 4LL * perThread;
  EXPECT_EQ(n, count);
  // The sum of 1..8000 is 8000 × 8001 / 2 = 32004000; a lost or doubled value changes the count or
  // the sum.
  EXPECT_EQ(n * (n + 1) / 2, sum);
}

// Polls and whole drains mixed with adds, in bursts that cross the point
// where taken elements are compacted away and bursts that empty the queue:
// the queue must hand out what a plain FIFO would, each element once.
TEST(SynchronizedQueue, PollAndTakeAllKeepOrderAcrossBursts) {
  struct Step {
    int adds;
    int polls;  // -1: one takeAll
  };
  // A {0, -1} right after a takeAll, and polls beyond what is queued, hit an empty queue, where
  // poll must give 0 and takeAll false.
  const Step steps[] = {{3, 1},    {0, -1},  {200, 150}, {10, 60},   {0, 1},     {100000, 99990},
                        {5, -1},   {1, 2},   {64, 65},   {130, 66},  {70, 0},    {0, -1},
                        {0, 1},    {1000, 999}, {0, 1},  {0, -1}};
  SynchronizedQueue<int> queue;
  std::deque<int> expected;
  int next = 1;
  for (const Step& step : steps) {
    for (int i = 0; i < step.adds; i++, next++) {
      queue.add(next);
      expected.push_back(next);
    }
    if (step.polls < 0) {
      KVector<int> taken(1);
      taken.add(-7);  // takeAll appends behind what the vector holds
      // takeAll returns true only when it moved at least one element, and it leaves the -7 at
      // index 0.
      EXPECT_EQ(!expected.empty(), queue.takeAll(&taken));
      ASSERT_EQ(static_cast<int>(expected.size()) + 1, taken.size());
      for (int i = 1; i < taken.size(); i++) {
        ASSERT_EQ(expected[i - 1], taken.get(i)) << "element " << i;
      }
      expected.clear();
    }
    // A takeAll step has polls of -1, so this loop does not run for it.
    for (int i = 0; i < step.polls; i++) {
      const int want = expected.empty() ? 0 : expected.front();
      if (!expected.empty()) expected.pop_front();
      ASSERT_EQ(want, queue.poll()) << "after " << next - 1 << " adds";
    }
    ASSERT_EQ(static_cast<int>(expected.size()), queue.size());
  }
}

// A million queued elements drain one poll at a time in linear time (a
// poll that shifted the whole array would not finish in any test's time).
TEST(SynchronizedQueue, MillionElementsDrainByPoll) {
  SynchronizedQueue<int> queue;
  const int n = 1000000;
  for (int i = 1; i <= n; i++) queue.add(i);
  int previous = 0;
  for (int value = queue.poll(); value != 0; value = queue.poll()) {
    ASSERT_EQ(previous + 1, value);
    previous = value;
  }
  EXPECT_EQ(n, previous);
  EXPECT_EQ(0, queue.size());
}

// Producers racing one drainer that takes whole batches: every element
// arrives once, and each producer's elements in the order it added them.
TEST(SynchronizedQueue, TakeAllRacingProducersLosesNothingAndKeepsEachProducersOrder) {
  SynchronizedQueue<int> queue;
  const int producers = 4;
  const int perThread = 50000;
  std::vector<std::thread> threads;
  for (int t = 0; t < producers; t++) {
    threads.emplace_back([&queue, t] {
      for (int i = 1; i <= perThread; i++) queue.add(t * perThread + i);
    });
  }
  std::vector<int> last(producers, 0);
  int count = 0;
  std::atomic<bool> done(false);
  std::thread drainer([&] {
    KVector<int> batch(16);
    for (;;) {
      // done is read before the takeAll. If it was already set, every producer had finished, so a
      // takeAll that finds nothing shows the queue is drained.
      const bool finished = done.load();
      // takeAll appends, so the batch is emptied first.
      batch.removeRange(0, batch.size());
      if (!queue.takeAll(&batch)) {
        if (finished) return;
        std::this_thread::yield();
        continue;
      }
      for (int i = 0; i < batch.size(); i++) {
        const int value = batch.get(i);
        // Values of producer t run from t × 50000 + 1 to (t + 1) × 50000, so 50000 maps to
        // producer 0 and 50001 to producer 1.
        const int producer = (value - 1) / perThread;
        EXPECT_GT(value, last[producer]);
        last[producer] = value;
        count++;
      }
    }
  });
  for (auto& t : threads) t.join();
  done.store(true);
  drainer.join();
  EXPECT_EQ(producers * perThread, count);
  for (int t = 0; t < producers; t++) EXPECT_EQ((t + 1) * perThread, last[t]);
}

}  // namespace
