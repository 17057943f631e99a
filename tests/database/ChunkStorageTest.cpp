// KIntChunkMap, KIntChunkMap2 and IndexPool: growth rules, presence by stamp,
// the int form's put/get/iterator, and the refusal of ids that would make the
// capacity arithmetic overflow.

#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <vector>

#include "database/DBRecords.h"
#include "database/IndexPool.h"
#include "database/KIntChunkMap.h"
#include "database/KIntChunkMap2.h"

TEST(KIntChunkMapTest, ConstructorRoundsCapacityUpToWholeChunksPlusOne) {
  struct Case {
    int capacity, chunks, rounded;
  } cases[] = {{1, 1, 256}, {255, 1, 256}, {256, 2, 512}, {1024, 5, 1280}, {10485760, 40961, 10486016}};
  for (const Case& c : cases) {
    KIntChunkMap<MethodRecord> map(c.capacity, MethodRecord());
    EXPECT_EQ(c.chunks, map.getChunkCount()) << c.capacity;
    EXPECT_EQ(c.rounded, map.getCapacity()) << c.capacity;
    EXPECT_EQ(-1, map.getMinIndex());
    EXPECT_EQ((long)sizeof(void*) * c.chunks, map.getAllocatedBytes());
  }
}

TEST(KIntChunkMapTest, RowIsAbsentUntilItsStampDiffersFromTheDefault) {
  KIntChunkMap<FrameRecord> map(1024, FrameRecord());
  EXPECT_EQ(nullptr, map.getPtr(5, false));
  FrameRecord* r = map.getPtr(5, true);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(-1, r->parent);
  EXPECT_EQ(-1, r->firstChild);
  EXPECT_EQ(-1, r->nextSibling);
  EXPECT_EQ(0, r->method);
  r->method = 42;  // a changed field without a stamp is still absent
  EXPECT_EQ(nullptr, map.getPtr(5, false));
  r->stamp = -3;  // a deletion is present
  EXPECT_EQ(r, map.getPtr(5, false));
  EXPECT_EQ(0, map.getMinIndex());
  EXPECT_EQ((long)sizeof(void*) * 5 + 256 * (long)sizeof(FrameRecord), map.getAllocatedBytes());
}

TEST(KIntChunkMapTest, CreatingLookupGrowsToExactlyTheChunkTouched) {
  KIntChunkMap<int> map(1024, 0);
  ASSERT_NE(nullptr, map.getPtr(70000, true));
  EXPECT_EQ(274, map.getChunkCount());
  EXPECT_EQ(70144, map.getCapacity());
  for (int c = 5; c < 273; c++) EXPECT_EQ(nullptr, map.getChunk(c)) << c;
  EXPECT_NE(nullptr, map.getChunk(273));
  EXPECT_EQ(273 * 256, map.getMinIndex());
}

TEST(KIntChunkMapTest, ClearFirstChunksAndClear) {
  struct Case {
    int index, result, minIndexAfter;
  } cases[] = {{255, 0, 0}, {256, 256, 256}, {600, 512, 512}, {100000, 99840, -1}};
  for (const Case& c : cases) {
    KIntChunkMap<int> map(1024, 0);
    for (int i = 0; i < 3 * 256; i += 256) *map.getPtr(i, true) = 1;
    EXPECT_EQ(c.result, map.clearFirstChunks(c.index)) << c.index;
    EXPECT_EQ(c.minIndexAfter, map.getMinIndex()) << c.index;
  }
  KIntChunkMap<int> map(1024, 0);
  *map.getPtr(300, true) = 9;
  map.clear();
  EXPECT_EQ(5, map.getChunkCount());
  EXPECT_EQ(1280, map.getCapacity());
  EXPECT_EQ(-1, map.getMinIndex());
  EXPECT_EQ(nullptr, map.getPtr(300, false));
}

TEST(KIntChunkMapTest, IntFormPutGrowsByHalfAgainAndSkipsDefaultsBeyondCapacity) {
  KIntChunkMap<int> map(2048, -1);
  map.put(5000, -1);
  EXPECT_EQ(9, map.getChunkCount());
  map.put(5000, 7);
  EXPECT_EQ(30, map.getChunkCount());
  EXPECT_EQ(7680, map.getCapacity());
  EXPECT_EQ(7, map.get(5000));
  EXPECT_EQ(-1, map.get(4999));
  EXPECT_EQ(-1, map.get(1000000));
  EXPECT_EQ(nullptr, map.getChunk(0));
  map.put(10, -1);  // inside the capacity the chunk is made even for the default
  EXPECT_NE(nullptr, map.getChunk(0));
}

TEST(KIntChunkMapTest, EntryIteratorVisitsNonDefaultEntriesInIndexOrder) {
  KIntChunkMap<int> map(2000, -1);
  map.put(300, 9);
  map.put(2, 3);
  map.put(255, 4);
  map.put(256, -1);
  std::vector<std::pair<int, int>> seen;
  KIntChunkMap<int>::EntryIterator it(&map);
  while (it.advance()) seen.push_back({it.getIndex(), *it.getValue()});
  std::vector<std::pair<int, int>> expected = {{2, 3}, {255, 4}, {300, 9}};
  EXPECT_EQ(expected, seen);
  EXPECT_FALSE(it.advance());
}

// Ids reach the maps from Java natives: an id whose chunk count times 256
// would overflow an int, or a negative id, is refused instead of corrupting
// the chunk array.
TEST(KIntChunkMapTest, UnaddressableIdsAreRefusedNotWrapped) {
  KIntChunkMap<int> map(1024, 0);
  for (int id : {-1, INT_MIN, INT_MAX, kchunk::kMaxRecordIndex + 1}) {
    EXPECT_EQ(nullptr, map.getPtr(id, true)) << id;
    EXPECT_FALSE(map.put(id, 5)) << id;
    EXPECT_EQ(0, map.get(id)) << id;
  }
  EXPECT_EQ(5, map.getChunkCount());
  // put's "index * 3 / 2" would wrap for this index in 32 bits.
  KIntChunkMap<int> wide(1024, 0);
  const int big = 0x60000000;
  ASSERT_TRUE(wide.put(big, 1));
  EXPECT_EQ(1, wide.get(big));
  EXPECT_GT(wide.getCapacity(), big);
  EXPECT_EQ(kchunk::kMaxChunkCount, wide.getChunkCount());
}

TEST(KIntChunkMap2Test, RowsOfSeveralIntsShareTheGrowthRules) {
  KIntChunkMap2<int> map(1024, 0, 7);
  EXPECT_EQ(1280, map.getCapacity());
  EXPECT_EQ(nullptr, map.getPtr(300, false));
  int* row = map.getPtr(300, true);
  ASSERT_NE(nullptr, row);
  EXPECT_EQ(256, map.getMinIndex());
  EXPECT_EQ(nullptr, map.getChunk(0));
  row[6] = 5;
  EXPECT_EQ(nullptr, map.getPtr(300, false));  // presence is int 0 only
  row[0] = 2;
  EXPECT_EQ(row, map.getPtr(300, false));
  EXPECT_EQ(row + 7, map.getPtr(301, true));
  EXPECT_EQ((long)sizeof(void*) * 5 + 1024L * 7, map.getAllocatedBytes());
  EXPECT_EQ(nullptr, map.getPtr(INT_MAX, true));
}

// A chunk of rows of 2^22 + 1 ints is 4 GiB and a little more: a 32-bit
// build cannot address it, and the size must not wrap around to a small
// block that the rows then overrun. (A 64-bit build could be given it.)
TEST(KIntChunkMap2Test, AChunkBeyondTheAddressSpaceIsRefused) {
  if (sizeof(size_t) > 4) {
    GTEST_SKIP() << "a 64-bit size_t counts the chunk";
  }
  KIntChunkMap2<int> map(1024, 0, (1 << 22) + 1);
  EXPECT_THROW(map.getPtr(0, true), std::bad_alloc);
  EXPECT_EQ(-1, map.getMinIndex());
  EXPECT_EQ(nullptr, map.getChunk(0));
}

TEST(IndexPoolTest, ReleasedIdsComeBackLastInFirstOut) {
  struct Step {
    char op;  // n: nextIndex, r: release, c: clear, p: peek
    int value;
  };
  struct Case {
    const char* name;
    int initial;
    std::vector<Step> steps;
  } cases[] = {
      {"fresh ids", 1, {{'n', 1}, {'n', 2}, {'n', 3}}},
      {"reuse order", 1, {{'n', 1}, {'n', 2}, {'n', 3}, {'r', 2}, {'r', 1}, {'p', 1}, {'p', 1}, {'n', 1}, {'n', 2}, {'n', 4}}},
      {"user table starts at 0", 0, {{'n', 0}, {'n', 1}}},
      {"clear forgets releases", 0, {{'n', 0}, {'n', 1}, {'r', 0}, {'c', 0}, {'n', 0}, {'n', 1}, {'n', 2}}},
      {"double release hands out twice", 1, {{'n', 1}, {'r', 1}, {'r', 1}, {'n', 1}, {'n', 1}, {'n', 2}}},
      {"never handed out", 1, {{'r', 77}, {'n', 77}, {'n', 1}}},
  };
  for (const Case& c : cases) {
    IndexPool pool(c.initial);
    for (size_t i = 0; i < c.steps.size(); i++) {
      const Step& s = c.steps[i];
      switch (s.op) {
        case 'n': EXPECT_EQ(s.value, pool.nextIndex()) << c.name << " step " << i; break;
        case 'p': EXPECT_EQ(s.value, pool.peekNextIndex()) << c.name << " step " << i; break;
        case 'r': pool.releaseIndex(s.value); break;
        case 'c': pool.clearIndexPool(); break;
      }
    }
  }
}

TEST(IndexPoolTest, ElevenReleasesGrowTheFreeListAndKeepEveryId) {
  IndexPool pool(0);
  for (int i = 0; i < 11; i++) pool.releaseIndex(100 + i);
  EXPECT_EQ(11, pool.getFreeCount());
  for (int i = 10; i >= 0; i--) EXPECT_EQ(100 + i, pool.nextIndex());
  EXPECT_EQ(0, pool.nextIndex());
}
