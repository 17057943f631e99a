/*
 * Checks the byte layout of a snapshot header written into memory, and which table ids a TableSet
 * selects. The header test pins each field to a byte offset. It checks that the capture time falls
 * inside the test's own clock window. It also checks that the global snapshot counter is written
 * into the header and then counts up by one. The TableSet test fills a slot array with placeholder
 * pointers and lists the ids a TableIterator yields for each mask and bound.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "snapshot/SnapshotHeader.h"
#include "snapshot/TableSet.h"
#include "tests/support/MemoryWriter.h"

TEST(SnapshotHeader, FieldsAtTheirOffsetsAndNumbersCountUp) {
  MemoryWriter writer;
  // Presetting the global counter makes the value at offset 105 predictable: the header records 5,
  // and the counter is left at 6 afterwards.
  ourSnapshotCount = 5;
  time_t before = time(nullptr);
  writeSnapshotHeader(1700000000LL, KString("my session"), writer, 0x208, 4);
  writer.flush();

  EXPECT_EQ(writer.textAt(0, 32), "Corvane Java Profiler snapshot, ");
  EXPECT_EQ(writer.textAt(32, 22), "https://corvane.dev/jp");
  EXPECT_EQ(writer.bytes.at(54), 0x3E);
  EXPECT_EQ(writer.intAt(55), 38);
  EXPECT_EQ(writer.textAt(59, 38), "Created by Corvane Java Profiler 9.0.8");
  EXPECT_EQ(writer.longAt(97), 1700000000LL);
  EXPECT_EQ(writer.intAt(105), 5);
  EXPECT_EQ(writer.intAt(109), 4);
  EXPECT_EQ(writer.longAt(113), -1);
  EXPECT_EQ(writer.longAt(121), 0x208);
  // The capture time is in milliseconds but taken at whole seconds. It must divide by 1000 and, in
  // seconds, lie between the clock readings before and after the write.
  int64_t captured = writer.longAt(129);
  EXPECT_EQ(captured % 1000, 0);
  EXPECT_GE(captured / 1000, (int64_t)before);
  EXPECT_LE(captured / 1000, (int64_t)time(nullptr));
  // A length-prefixed text: 10 is the byte count of "my session", and 141 + 10 = 151 is the whole
  // header.
  EXPECT_EQ(writer.intAt(137), 10);
  EXPECT_EQ(writer.textAt(141, 10), "my session");
  EXPECT_EQ(writer.bytes.size(), 151u);
  EXPECT_EQ(ourSnapshotCount, 6);
}

namespace {
// Each occupied id gets the same non-null placeholder pointer, so the result shows only which ids
// the iterator yields for that occupancy and in what order.
std::vector<int> members(const TableSet& set, const std::vector<int>& occupied) {
  AbstractTable* slots[TableSet::kSlotCount] = {};
  for (int id : occupied) slots[id] = reinterpret_cast<AbstractTable*>(0x1000);
  std::vector<int> out;
  TableIterator it(set, slots);
  while (it.hasNext()) out.push_back(it.next());
  return out;
}
}  // namespace

TEST(TableSet, ChoosesByMaskBelow19AndBySlotUpToTheBound) {
  std::vector<int> builtIn;
  for (int id = 0; id < 19; id++) builtIn.push_back(id);
  std::vector<int> withUser = builtIn;
  withUser.push_back(32);
  withUser.push_back(40);
  // Id 12 is left out even though its slot is occupied in every case.
  std::vector<int> snapshotTables = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18};

  struct Case {
    const char* name;
    int mask;
    int bound;
    std::vector<int> occupied;
    std::vector<int> expected;
  } cases[] = {
      {"snapshot set", TableSet::kSnapshotMask, 128, builtIn, snapshotTables},
      {"user tables last", TableSet::kSnapshotMask, 128, withUser,
       [&] { auto v = snapshotTables; v.push_back(32); v.push_back(40); return v; }()},
      {"bound 19 keeps user tables out", TableSet::kSnapshotMask, 19, withUser, snapshotTables},
      {"bound is exclusive", 0, 40, withUser, {32}},
      {"mask bits above 18 select nothing", (int)0xfff80000, 19, withUser, {}},
      {"bound above 128 stops at the slots", 1 << 7, 100000, withUser, {7, 32, 40}},
      {"negative bound", 1 << 2, -5, withUser, {2}},
      {"empty set", 0, 0, withUser, {}},
  };
  // Trace of "bound above 128 stops at the slots": mask 1 << 7 picks built-in id 7, then occupied
  // ids 32 and 40 are taken from the slots, giving {7, 32, 40} however large the bound.
  for (const Case& c : cases) {
    EXPECT_EQ(members(TableSet(c.mask, c.bound), c.occupied), c.expected) << c.name;
  }
}
