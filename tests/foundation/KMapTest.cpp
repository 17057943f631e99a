/*
 * Checks the open-addressing hash tables behind KMap and KSet. Table sizes come from PrimeFinder's
 * list of primes, and each key is probed from a home slot in fixed steps over slots that are FREE,
 * FULL or REMOVED. Tests pin capacities, the size limit, exact slot positions and the free-slot
 * count that decides when a table is rebuilt, then compare a map against std::unordered_map under
 * random churn.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>

#include "foundation/KMap.h"
#include "foundation/KSet.h"
#include "foundation/PrimeFinder.h"

namespace {

TEST(PrimeFinder, BinarySearch) {
  struct Case {
    int value;
    int expected;
  };
  // Found values give their index in the prime list, with 3 at 0. Absent ones give minus the
  // insertion point minus one: 4 lies between 3 and 5, so it gives -(1) - 1 = -2, and 2, below the
  // first prime, gives -1.
  const Case cases[] = {{3, 0}, {5, 1}, {2147483647, 244}, {2, -1}, {-5, -1}, {4, -2}, {1000, -35}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, PrimeFinder::binary_search(c.value)) << c.value;
  }
}

TEST(KMap, InitialCapacityAndSizeLimit) {
  struct Case {
    int initial;
    int capacity;
    int limit;
  };
  // Each limit is the capacity times 0.6 rounded down (17 gives 10, 1039 gives 623). The capacity
  // is a listed prime at or above the request, and the list is sparse, so 100 gets 137 and both
  // 1000 and 1024 get 1039.
  const Case cases[] = {{1, 3, 1},        {2, 3, 1},         {3, 3, 1},         {16, 17, 10},     {20, 23, 13},
                        {64, 67, 40},     {100, 137, 82},    {256, 277, 166},   {512, 557, 334},  {1000, 1039, 623},
                        {1024, 1039, 623}, {10000, 10243, 6145}};
  for (const Case& c : cases) {
    KMap<int, int> map(c.initial);
    EXPECT_EQ(c.capacity, map.capacity()) << c.initial;
    EXPECT_EQ(c.limit, map.maxSize()) << c.initial;
    EXPECT_EQ(c.capacity, map.freeSlots()) << c.initial;
  }
}

TEST(KMapHooks, HashValues) {
  EXPECT_EQ(663608941, kmap_hashCode(1));
  // Matches a base-31 sum over the chars: 97·961 + 98·31 + 99 = 96354. The single byte expected as
  // -23 is read as a signed char.
  EXPECT_EQ(96354, kmap_hashCode("abc"));
  EXPECT_EQ(-23, kmap_hashCode("\xE9"));
  EXPECT_EQ(0, kmap_hashCode(static_cast<const char*>(nullptr)));
  // 64-bit keys hash by their low 32 bits but compare all 64.
  EXPECT_EQ(kmap_hashCode(int64_t{1}), kmap_hashCode(int64_t{1} + (int64_t{1} << 32)));
  EXPECT_FALSE(kmap_equal(int64_t{1}, int64_t{1} + (int64_t{1} << 32)));
  EXPECT_EQ(6, kmap_hashCode(IntTriple(1, 2, 3)));
}

TEST(KSet, GrowthFromCapacityOneReinsertsFromTheLastSlot) {
  KSet<int> set(1);
  set.add(1);
  EXPECT_EQ(KHashSlots::FULL, set.slotState(1));
  EXPECT_EQ(1, set.size());
  EXPECT_EQ(2, set.freeSlots());
  // The second key passes the limit of 1 in 3 slots, so the table grows to 7 slots with a limit of
  // 4 and both keys are placed anew. Key 1 lands on its home slot 2, as in the next test.
  set.add(2);
  EXPECT_EQ(7, set.capacity());
  EXPECT_EQ(2, set.slotKey(4));
  EXPECT_EQ(1, set.slotKey(2));
  EXPECT_EQ(2, set.size());
  EXPECT_EQ(5, set.freeSlots());
  EXPECT_EQ(4, set.maxSize());
  std::vector<int> order;
  for (auto it = set.iterator(); it.hasNext();) {
    order.push_back(it.next());
  }
  EXPECT_EQ((std::vector<int>{1, 2}), order);
}

TEST(KSet, RemovedSlotsAreReusedOnlyAfterTheHomeSlot) {
  KSet<int> set(7);
  ASSERT_EQ(7, set.capacity());
  set.add(1);
  EXPECT_EQ(2, set.get_index(1));
  set.add(11);  // home 2 is taken, step 3: 2 - 3 + 7
  EXPECT_EQ(6, set.get_index(11));
  // A remove leaves the slot REMOVED rather than FREE, so the free count stays put. Re-adding 11
  // probes past home 2 and reuses slot 6 without using up a FREE slot.
  int freeBefore = set.freeSlots();
  set.remove(11);
  EXPECT_EQ(KHashSlots::REMOVED, set.slotState(6));
  EXPECT_EQ(freeBefore, set.freeSlots());
  set.add(11);
  EXPECT_EQ(6, set.get_index(11));
  EXPECT_EQ(freeBefore, set.freeSlots());

  KSet<int> again(7);
  again.add(1);
  again.remove(1);
  EXPECT_EQ(6, again.freeSlots());
  again.add(1);  // the REMOVED home slot 2 is no insertion point: 2 - 2
  EXPECT_EQ(0, again.get_index(1));
  EXPECT_EQ(5, again.freeSlots());
}

// Keys that come and go (live threads, open calls) leave REMOVED slots
// behind; once they take the last FREE slot, the table is rebuilt without
// them. Few keys live: at the same capacity, so the table stays as large as
// its live keys need, however many passed through. Many live: it grows.
TEST(KSet, ExhaustedFreeSlotsRebuildTheTableAtItsCapacityWhileFewKeysLive) {
  KSet<int> set(7);
  std::vector<int> frees;
  for (int key = 1; key <= 8; key++) {
    set.add(key);
    set.remove(key);
    frees.push_back(set.freeSlots());
  }
  // The count drops only when an add takes a FREE slot; the repeats (4, 4 and 2, 2) are keys that
  // landed on a slot left REMOVED.
  EXPECT_EQ((std::vector<int>{6, 5, 4, 4, 3, 2, 2, 1}), frees);
  // Key 9 meets a table with one FREE slot left. The rebuild keeps 7 slots and drops every REMOVED
  // mark, leaving 6 FREE.
  set.add(9);
  EXPECT_EQ(7, set.capacity());
  EXPECT_EQ(1, set.size());
  EXPECT_EQ(6, set.freeSlots());
  for (int slot = 0; slot < set.capacity(); slot++) {
    EXPECT_NE(KHashSlots::REMOVED, set.slotState(slot));
  }
  EXPECT_TRUE(set.contains(9));

  // A request of 256 gives 277 slots. 200000 keys pass through with at most 9 live at once, and
  // the capacity never moves.
  KSet<int> churn(256);
  const int capacity = churn.capacity();
  for (int key = 1; key <= 200000; key++) {
    churn.add(key);
    if (key > 8) churn.remove(key - 8);
  }
  EXPECT_EQ(capacity, churn.capacity());
  EXPECT_EQ(8, churn.size());
  for (int key = 200000 - 7; key <= 200000; key++) EXPECT_TRUE(churn.contains(key));

  // Three of the limit of 4 live when the last FREE slot goes: doubled.
  KSet<int> crowded(7);
  crowded.add(1);
  crowded.add(2);
  // Keys from 3 on are added and removed until the table grows, so exactly three keys are live at
  // that moment. The jump from 7 to 17 follows the same doubling rule as the growth sequence
  // below.
  for (int key = 3; key < 1000 && crowded.capacity() == 7; key++) {
    crowded.add(key);
    if (crowded.capacity() == 7) crowded.remove(key);
  }
  EXPECT_EQ(17, crowded.capacity());
  EXPECT_EQ(3, crowded.size());
}

TEST(KMap, GrowthRunsThroughTablePrimes) {
  KMap<int, int> map(1000);
  std::vector<int> capacities;
  int last = map.capacity();
  for (int key = 1; key <= 50000; key++) {
    map.put(key, key * 2);
    if (map.capacity() != last) {
      last = map.capacity();
      capacities.push_back(last);
    }
  }
  // Each step is a listed prime at or just above twice the last: 2 × 1039 = 2078 gives 2081, and 2
  // × 2081 = 4162 gives 4177. The last growth comes once the keys pass 66923 × 0.6, about 40153.
  EXPECT_EQ((std::vector<int>{2081, 4177, 8363, 16729, 33461, 66923, 133853}), capacities);
  for (int key = 1; key <= 50000; key++) {
    ASSERT_EQ(key * 2, map.get(key));
  }
  map.clear();
  EXPECT_EQ(1039, map.capacity());
  EXPECT_EQ(0, map.size());
  EXPECT_EQ(0, map.get(5));
}

TEST(KMap, PutOfPresentKeyReplacesKeyAndValueOnly) {
  char first[] = "name";
  char second[] = "name";
  KMap<const char*, int> map(16);
  map.put(first, 1);
  int size = map.size();
  int freeSlots = map.freeSlots();
  // Equal text under a second pointer finds the same slot. The stored key pointer becomes the new
  // one, and neither the size nor the free count changes.
  map.put(second, 2);
  EXPECT_EQ(size, map.size());
  EXPECT_EQ(freeSlots, map.freeSlots());
  int slot = map.get_index("name");
  ASSERT_GE(slot, 0);
  EXPECT_EQ(second, map.slotKey(slot));
  EXPECT_EQ(2, map.get("name"));
}

struct Record {
  int a = 7;
  long b = 9;
};

// Absent keys yield a default-constructed value, so Record gives its member default 7. Only getPtr
// tells an absent key apart, by returning nullptr, and its pointer reaches the stored value in
// place.
TEST(KMap, AbsentKeysGiveDefaults) {
  KMap<long, void*> pointers(16);
  KMap<int, int> ints(16);
  KMap<int, Record> records(16);
  EXPECT_EQ(nullptr, pointers.get(3));
  EXPECT_EQ(0, ints.get(3));
  EXPECT_EQ(7, records.get(3).a);
  EXPECT_EQ(nullptr, records.getPtr(3));
  EXPECT_EQ(0, ints.remove(3));
  EXPECT_EQ(0, ints.size());
  records.put(3, Record{1, 2});
  Record* stored = records.getPtr(3);
  ASSERT_NE(nullptr, stored);
  stored->b = 99;
  EXPECT_EQ(99, records.get(3).b);
  EXPECT_EQ(99, records.remove(3).b);
  EXPECT_EQ(7, records.get(3).a);
}

TEST(KSet, Clear0KeepsTheGrownCapacity) {
  KSet<int> set(1);
  for (int key = 1; key <= 100; key++) {
    set.add(key);
  }
  int grown = set.capacity();
  ASSERT_GT(grown, 3);
  // clear0 empties every slot but keeps the grown capacity; clear falls back to 3, the capacity
  // for a request of 1.
  set.clear0();
  EXPECT_EQ(grown, set.capacity());
  EXPECT_EQ(grown, set.freeSlots());
  EXPECT_EQ(0, set.size());
  EXPECT_FALSE(set.contains(5));
  set.clear();
  EXPECT_EQ(3, set.capacity());
}

// Random puts and removes against std::unordered_map: catches any probing
// slip (a key lost behind a REMOVED slot, a duplicate, a wrong counter).
TEST(KMap, BehavesLikeAReferenceMapUnderRandomChurn) {
  std::mt19937 random(12345);
  KMap<int, int> map(1);
  std::unordered_map<int, int> reference;
  for (int step = 0; step < 200000; step++) {
    int key = static_cast<int>(random() % 3000) - 1500;
    int action = static_cast<int>(random() % 3);
    if (action < 2) {
      map.put(key, step);
      reference[key] = step;
    } else {
      auto it = reference.find(key);
      int expected = it == reference.end() ? 0 : it->second;
      EXPECT_EQ(expected, map.remove(key));
      reference.erase(key);
    }
    ASSERT_EQ(static_cast<int>(reference.size()), map.size());
    ASSERT_GE(map.freeSlots(), 1);
  }
  for (const auto& entry : reference) {
    ASSERT_EQ(entry.second, map.get(entry.first));
  }
  int visited = 0;
  for (auto it = map.iterator(); it.hasNext();) {
    auto entry = it.next();
    ASSERT_EQ(reference.at(entry.key), *entry.value);
    visited++;
  }
  EXPECT_EQ(static_cast<int>(reference.size()), visited);
}

TEST(KSetDeathTest, ZeroKeyLookupIsAnAssertion) {
  KSet<int> set(4);
  EXPECT_DEATH(set.get_index(0), "Assertion failed: key != 0");
  EXPECT_DEATH(set.remove(0), "key != 0");
  EXPECT_DEATH((KMap<int, int>(0)), "initial_capacity > 0");
}

}  // namespace
