// The rounds of a weak-reference watch list without a JVM: which entries a
// step is handed, that the places it is handed stay good until its removes
// while entries are added, and that a removed entry never comes back. The
// references are never dereferenced here, so any distinct pointers do.
// (AllocationRecorderJVMTest asks a real JVM which objects are freed.)

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engines/WeakWatchList.h"

namespace {

jweak ref(int n) {
  return reinterpret_cast<jweak>(static_cast<intptr_t>(0x1000 + 16 * n));
}

std::vector<int> values(const std::vector<WeakWatchList::Taken>& batch) {
  std::vector<int> result;
  for (const WeakWatchList::Taken& taken : batch) result.push_back(taken.entry.value);
  return result;
}

TEST(WeakWatchListTest, ARoundHandsOutEveryEntryOnceInStepsAndSkipsThoseRemoved) {
  WeakWatchList list;
  for (int i = 1; i <= 5; i++) list.add(ref(i), i);
  std::vector<WeakWatchList::Taken> batch;

  EXPECT_FALSE(list.take(2, &batch));
  EXPECT_EQ(values(batch), (std::vector<int>{1, 2}));
  EXPECT_TRUE(list.inRound());
  list.remove(batch[0].place);  // 1 was freed
  list.add(ref(6), 6);          // added while the round runs: visited in it
  EXPECT_FALSE(list.take(2, &batch));
  EXPECT_EQ(values(batch), (std::vector<int>{3, 4}));
  list.remove(batch[1].place);  // 4 was freed
  EXPECT_TRUE(list.take(10, &batch));
  EXPECT_EQ(values(batch), (std::vector<int>{5, 6}));
  EXPECT_FALSE(list.inRound());
  EXPECT_EQ(list.size(), 4u);

  // The next round drops the holes first; its places name its own entries.
  EXPECT_TRUE(list.take(10, &batch));
  EXPECT_EQ(values(batch), (std::vector<int>{2, 3, 5, 6}));
  for (const WeakWatchList::Taken& taken : batch) {
    EXPECT_EQ(taken.entry.ref, ref(taken.entry.value));
  }
  list.remove(batch[2].place);
  EXPECT_TRUE(list.take(10, &batch));
  EXPECT_EQ(values(batch), (std::vector<int>{2, 3, 6}));
}

// A restarted round (a table write's look) begins at the first entry, and a
// list whose every entry was removed hands out nothing and ends its round.
TEST(WeakWatchListTest, ARestartedRoundBeginsAtTheFirstEntryAndAnEmptyListEndsAtOnce) {
  WeakWatchList list;
  for (int i = 1; i <= 3; i++) list.add(ref(i), i);
  std::vector<WeakWatchList::Taken> batch;
  EXPECT_FALSE(list.take(2, &batch));
  list.restartRound();
  EXPECT_TRUE(list.take(10, &batch));
  EXPECT_EQ(values(batch), (std::vector<int>{1, 2, 3}));
  for (const WeakWatchList::Taken& taken : batch) list.remove(taken.place);
  EXPECT_EQ(list.size(), 0u);
  EXPECT_TRUE(list.take(10, &batch));
  EXPECT_TRUE(batch.empty());
}

}  // namespace
