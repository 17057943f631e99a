// Paged and presized int arrays and the paged reference table (the object
// storage in both forms: StorageFormsTest.cpp).

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "frontend/BigIntArray64.h"
#include "frontend/RefTable.h"
#include "tests/support/MemoryWriter.h"

namespace {

// Elements per page of the 64-bit-indexed array; the test below derives it as 0x100000.
constexpr int64_t kPage = BigIntArray64::kPageLength;
// The paged form, whatever this build's form is.
using PagedRefTable = BasicRefTable<PagedStorageForm>;

// With no page allocated, the output is only the 8-byte terminator record of two -1 ints.
TEST(BigIntArray64, AbsentPagesReadTheDefaultAndWriteNothing) {
  BigIntArray64 a(KString("x"), -1);
  EXPECT_EQ(-1, a.get(0));
  EXPECT_EQ(-1, a.get(5000000));
  EXPECT_EQ(0, a.getAllocatedPageCount());
  MemoryWriter w;
  a.writeArray(w);
  w.flush();
  EXPECT_EQ(std::vector<unsigned char>(8, 0xFF), w.bytes);
  EXPECT_EQ(8, a.getArraySizeOnDisk());
}

// Writing at kPage allocates page 1 alone, filled with the default 7. Disk size 4194320 = 8 header
// bytes + 4*0x100000 data bytes + 8 terminator bytes, and the header reads first 0x100000, end
// 0x200000.
TEST(BigIntArray64, AWriteAllocatesOnlyItsPageFilledWithTheDefault) {
  BigIntArray64 a(KString("x"), 7);
  a.set(kPage, 42);
  EXPECT_EQ(1, a.getAllocatedPageCount());
  EXPECT_EQ(nullptr, a.pageOf(0));
  EXPECT_EQ(42, a.get(kPage));
  EXPECT_EQ(7, a.get(kPage + 1));
  MemoryWriter w(4096);
  a.writeArray(w);
  w.flush();
  ASSERT_EQ(static_cast<size_t>(a.getArraySizeOnDisk()), w.bytes.size());
  EXPECT_EQ(4194320, a.getArraySizeOnDisk());
  EXPECT_EQ(0x100000, w.intAt(0));
  EXPECT_EQ(0x200000, w.intAt(4));
  EXPECT_EQ(42, w.intAt(8));
  EXPECT_EQ(7, w.intAt(12));
  EXPECT_EQ(7, w.intAt(8 + 4 * (kPage - 1)));
  EXPECT_EQ(-1, w.intAt(8 + 4 * kPage));
  EXPECT_EQ(-1, w.intAt(12 + 4 * kPage));
}

// Even an empty presized array writes a header {0, 0} before the terminator. With three elements
// the header end is 3 and the values follow in order.
TEST(BigIntArray64Presized, EmptyAndFilledRecords) {
  BigIntArray64Presized empty(KString("e"), 0);
  MemoryWriter w;
  empty.writeArray(w);
  w.flush();
  std::vector<unsigned char> expected = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(expected, w.bytes);

  BigIntArray64Presized three(KString("t"), 3);
  three.set(1, -5);
  three.add(2, 9);
  MemoryWriter w3;
  three.writeArray(w3);
  w3.flush();
  ASSERT_EQ(static_cast<size_t>(three.getArraySizeOnDisk()), w3.bytes.size());
  EXPECT_EQ(3, w3.intAt(4));
  EXPECT_EQ(0, w3.intAt(8));
  EXPECT_EQ(-5, w3.intAt(12));
  EXPECT_EQ(9, w3.intAt(16));
}

// Runs are handed out one after another: object 5 gets slots 0 to 2 and object 2 gets slots 3 to
// 6. An object without a run counts 0 and iterates nothing. The start and count table is one
// record of 2 ints for each of 10 objects: 8*10 bytes plus 16 for the header and terminator.
TEST(RefTable, RunsFollowEachOtherAndIterateInOrder) {
  PagedRefTable t("r", 10);
  t.createRefs(5, 3);
  t.createRefs(2, 4);
  EXPECT_EQ(0, t.getStart(5));
  EXPECT_EQ(3, t.getStart(2));
  EXPECT_EQ(0, t.getRefCount(7));
  EXPECT_EQ(0, t.getRef(2, 1));  // reserved, never written
  for (int slot = 0; slot < 4; slot++) t.setRef(2, 10 + slot, slot);
  std::vector<int> seen;
  t.forEachRef(2, [&](int v) { seen.push_back(v); });
  EXPECT_EQ((std::vector<int>{10, 11, 12, 13}), seen);
  seen.clear();
  t.forEachRef(7, [&](int v) { seen.push_back(v); });
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(16 + 8 * 10, t.startsCounts().getArraySizeOnDisk());
}

TEST(RefTable, ARunAcrossAPageBoundaryReadsAbsentPagesAsNull) {
  // Object 1 takes kPage-2 slots, so object 2's five slots straddle the page end. Its three
  // unwritten slots read 0 whether their page exists or not.
  PagedRefTable t("r", 3);
  t.createRefs(1, static_cast<int>(kPage - 2));
  t.createRefs(2, 5);  // slots kPage-2 .. kPage+2
  t.setRef(2, 9, 0);
  t.setRef(2, 8, 4);
  std::vector<int> seen;
  t.forEachRef(2, [&](int v) { seen.push_back(v); });
  EXPECT_EQ((std::vector<int>{9, 0, 0, 0, 8}), seen);
}

}  // namespace
