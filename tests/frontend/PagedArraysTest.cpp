// Paged and presized int arrays, the reference table, the object storage's
// columns and its snapshot tail.

#include <gtest/gtest.h>

#include "frontend/BigIntArray64.h"
#include "frontend/ObjectStorage.h"
#include "frontend/RefTable.h"
#include "tests/support/MemoryWriter.h"

namespace {

constexpr int64_t kPage = BigIntArray64::kPageLength;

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

TEST(RefTable, RunsFollowEachOtherAndIterateInOrder) {
  RefTable t("r", 10);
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
  RefTable t("r", 3);
  t.createRefs(1, static_cast<int>(kPage - 2));
  t.createRefs(2, 5);  // slots kPage-2 .. kPage+2
  t.setRef(2, 9, 0);
  t.setRef(2, 8, 4);
  std::vector<int> seen;
  t.forEachRef(2, [&](int v) { seen.push_back(v); });
  EXPECT_EQ((std::vector<int>{9, 0, 0, 0, 8}), seen);
}

TEST(ObjectStorage, FreshColumnsReadTheirDefaults) {
  ObjectStorage s(3, false);
  EXPECT_EQ(4, s.getObjectCount());
  for (int i = 1; i <= 3; i++) {
    EXPECT_EQ(-1, s.getInt(ObjectStorage::kShallowSizes, i));
    EXPECT_EQ(-1, s.getInt(ObjectStorage::kAllocatorTRNs, i));
    EXPECT_EQ(-1, s.getInt(ObjectStorage::kArrayLengths, i));
    EXPECT_EQ(0, s.getInt(ObjectStorage::kGenerations, i));
    EXPECT_EQ(0, s.getLong(ObjectStorage::kRetainedSizes, i));
  }
}

TEST(ObjectStorage, WideColumnsStoreHighThenLowWord) {
  ObjectStorage s(3, false);
  s.setLong(ObjectStorage::kRetainedSizes, 2, (int64_t(1) << 32) + 2);
  EXPECT_EQ((int64_t(1) << 32) + 2, s.getLong(ObjectStorage::kRetainedSizes, 2));
  EXPECT_EQ(1, s.column(ObjectStorage::kRetainedSizes).get(4));
  EXPECT_EQ(2, s.column(ObjectStorage::kRetainedSizes).get(5));
  s.setLong(ObjectStorage::kMetaPositions, 1, -1);
  EXPECT_EQ(-1, s.column(ObjectStorage::kMetaPositions).get(2));
  EXPECT_EQ(-1, s.column(ObjectStorage::kMetaPositions).get(3));
  s.setLong(ObjectStorage::kPrimitiveDataPositions, 3, 0x80000000LL);
  EXPECT_EQ(0x80000000LL, s.getLong(ObjectStorage::kPrimitiveDataPositions, 3));
}

TEST(ObjectStorage, CreateOperationsReserveTheirSlots) {
  ObjectStorage s(6, false);
  s.createClass(1, 3, 100, 2);
  s.createObject(2, 1, 4, 24, 2);
  s.createObjectArray(3, 1, 5, 32, 0);
  s.createPrimArray(4, 1, 10, 56, 6);
  EXPECT_EQ(2, s.refTable().getRefCount(1));
  EXPECT_EQ(3, s.refTable().getRefCount(2));
  EXPECT_EQ(1, s.refTable().getRefCount(3));
  EXPECT_EQ(1, s.refTable().getRefCount(4));
  EXPECT_EQ(1, s.refTable().getRef(2, 0));
  EXPECT_EQ(1, s.refTable().getRef(4, 0));
  EXPECT_EQ(0, s.getInt(ObjectStorage::kArrayLengths, 3));
  EXPECT_EQ(10, s.getInt(ObjectStorage::kArrayLengths, 4));
  EXPECT_EQ(-1, s.getInt(ObjectStorage::kArrayLengths, 2));
  EXPECT_EQ(56, s.getInt(ObjectStorage::kShallowSizes, 4));
  EXPECT_EQ(6, s.getInt(ObjectStorage::kGenerations, 4));
  EXPECT_EQ(7, s.refTable().getNextFreeSlot());
}

// Reads the tail arrays back as a reader would: page records filled into
// the array's default.
std::vector<int> readArray(const MemoryWriter& w, size_t* offset, size_t length, int defaultValue) {
  std::vector<int> values(length, defaultValue);
  for (;;) {
    int first = w.intAt(*offset);
    int end = w.intAt(*offset + 4);
    *offset += 8;
    if (first == -1 && end == -1) return values;
    for (int i = first; i < end; i++, *offset += 4) {
      if (static_cast<size_t>(i) < length) values[i] = w.intAt(*offset);
    }
  }
}

TEST(ObjectStorage, TailHoldsEveryArrayInKindOrder) {
  ObjectStorage s(4, false);
  s.createObject(1, 0, 1, 16, 1);
  s.refTable().setRef(1, 3, 1);
  s.createPrimArray(3, 0, 5, 40, 2);
  s.setLong(ObjectStorage::kRetainedSizes, 3, 77);
  s.setInt(ObjectStorage::kOIDHighParts, 4, 9);
  MemoryWriter w(4096);
  s.writeArrays(w);
  w.flush();
  ASSERT_EQ(static_cast<size_t>(s.getArraysSizeOnDisk()), w.bytes.size());
  EXPECT_EQ(13, s.getArrayCount());
  size_t at = 0;
  EXPECT_EQ((std::vector<int>{0, 0, 0, 2, 0, 0, 2, 1, 0, 0}), readArray(w, &at, 10, 0));
  std::vector<int> refs = readArray(w, &at, 3, 0);
  EXPECT_EQ((std::vector<int>{0, 3, 0}), refs);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0}), readArray(w, &at, 5, 0));     // i
  EXPECT_EQ((std::vector<int>{-1, 16, -1, 40, -1}), readArray(w, &at, 5, -1));  // ss
  EXPECT_EQ(77, readArray(w, &at, 10, 0)[7]);                                   // rs low word
  for (int kind = ObjectStorage::kGenerations; kind < ObjectStorage::kOIDHighParts; kind++) {
    readArray(w, &at, 10, 0);
  }
  EXPECT_EQ(9, readArray(w, &at, 5, 0)[4]);
  EXPECT_EQ(w.bytes.size(), at);
}

}  // namespace
