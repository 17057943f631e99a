// The object storage in both forms: its columns, reference runs and tail;
// then the file-backed form against the paged one on the same graphs (back
// references, dominators, retained sizes, reachability, retained sets and
// the snapshot tail), also with a storage many times larger than the page
// pool.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "frontend/Reachability.h"
#include "tests/frontend/FileBackedScratch.h"
#include "tests/frontend/HeapGraphFixture.h"
#include "tests/support/MemoryWriter.h"

namespace {

// Reads the tail arrays back as a reader would: page records filled into
// the array's default, elements past length dropped.
std::vector<int> readArray(const MemoryWriter& w, size_t* offset, size_t length, int defaultValue) {
  std::vector<int> values(length, defaultValue);
  for (;;) {
    int first = w.intAt(*offset);
    int end = w.intAt(*offset + 4);
    *offset += 8;
    if (first == -1 && end == -1) return values;
    for (int i = first; i < end && static_cast<size_t>(i) < length; i++) values[i] = w.intAt(*offset + 4 * (i - first));
    *offset += 4 * static_cast<size_t>(end - first);
  }
}

template <typename Form>
class ObjectStorageForms : public ::testing::Test {
 protected:
  using Storage = BasicObjectStorage<Form>;
  FileBackedScratch myScratch;
};

using Forms = ::testing::Types<PagedStorageForm, FileBackedStorageForm>;
class FormNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return T::kFileBacked ? "FileBacked" : "Paged";
  }
};
TYPED_TEST_SUITE(ObjectStorageForms, Forms, FormNames);

TYPED_TEST(ObjectStorageForms, FreshColumnsReadTheirDefaults) {
  using Storage = typename TestFixture::Storage;
  Storage s(3, false);
  EXPECT_EQ(4, s.getObjectCount());
  for (int i = 1; i <= 3; i++) {
    EXPECT_EQ(-1, s.getInt(Storage::kShallowSizes, i));
    EXPECT_EQ(-1, s.getInt(Storage::kAllocatorTRNs, i));
    EXPECT_EQ(-1, s.getInt(Storage::kArrayLengths, i));
    EXPECT_EQ(0, s.getInt(Storage::kGenerations, i));
    EXPECT_EQ(0, s.getLong(Storage::kRetainedSizes, i));
  }
}

TYPED_TEST(ObjectStorageForms, WideColumnsStoreHighThenLowWord) {
  using Storage = typename TestFixture::Storage;
  Storage s(3, false);
  s.setLong(Storage::kRetainedSizes, 2, (int64_t(1) << 32) + 2);
  EXPECT_EQ((int64_t(1) << 32) + 2, s.getLong(Storage::kRetainedSizes, 2));
  EXPECT_EQ(1, s.column(Storage::kRetainedSizes).get(4));
  EXPECT_EQ(2, s.column(Storage::kRetainedSizes).get(5));
  s.setLong(Storage::kMetaPositions, 1, -1);
  EXPECT_EQ(-1, s.column(Storage::kMetaPositions).get(2));
  EXPECT_EQ(-1, s.column(Storage::kMetaPositions).get(3));
  s.setLong(Storage::kPrimitiveDataPositions, 3, 0x80000000LL);
  EXPECT_EQ(0x80000000LL, s.getLong(Storage::kPrimitiveDataPositions, 3));
}

TYPED_TEST(ObjectStorageForms, CreateOperationsReserveTheirSlots) {
  using Storage = typename TestFixture::Storage;
  Storage s(6, false);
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
  EXPECT_EQ(0, s.getInt(Storage::kArrayLengths, 3));
  EXPECT_EQ(10, s.getInt(Storage::kArrayLengths, 4));
  EXPECT_EQ(-1, s.getInt(Storage::kArrayLengths, 2));
  EXPECT_EQ(56, s.getInt(Storage::kShallowSizes, 4));
  EXPECT_EQ(6, s.getInt(Storage::kGenerations, 4));
  EXPECT_EQ(7, s.refTable().getNextFreeSlot());
}

TYPED_TEST(ObjectStorageForms, TailHoldsEveryArrayInKindOrder) {
  using Storage = typename TestFixture::Storage;
  Storage s(4, false);
  s.createObject(1, 0, 1, 16, 1);
  s.refTable().setRef(1, 3, 1);
  s.createPrimArray(3, 0, 5, 40, 2);
  s.setLong(Storage::kRetainedSizes, 3, 77);
  s.setInt(Storage::kOIDHighParts, 4, 9);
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
  for (int kind = Storage::kGenerations; kind < Storage::kOIDHighParts; kind++) {
    readArray(w, &at, 10, 0);
  }
  EXPECT_EQ(9, readArray(w, &at, 5, 0)[4]);
  EXPECT_EQ(w.bytes.size(), at);
}

// Runs created one after the other never overlap; runs loaded in bulk are
// whatever the front end loaded, in any object order.
TYPED_TEST(ObjectStorageForms, OverlapsOfLoadedRuns) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> runs;  // start, count of objects 1, 2, 3
    int nextFree;
    bool overlap;
    int object, slot;
  } cases[] = {
      {"in object order", {{0, 2}, {2, 0}, {2, 3}}, 5, false, 0, 0},
      {"out of object order", {{3, 2}, {0, 3}, {5, 1}}, 6, false, 0, 0},
      {"sharing a slot in order", {{0, 3}, {2, 2}, {4, 1}}, 5, true, 2, 2},
      {"sharing a slot out of order", {{4, 2}, {0, 5}, {6, 0}}, 6, true, 2, 4},
      {"past the slots handed out", {{0, 2}, {2, 3}, {0, 0}}, 4, true, 2, 4},
  };
  for (const Case& c : cases) {
    BasicRefTable<TypeParam> t("r", 4);
    for (size_t o = 0; o < c.runs.size(); o++) {
      t.startsCounts().set(2 * int64_t(o + 1), c.runs[o].first);
      t.startsCounts().set(2 * int64_t(o + 1) + 1, c.runs[o].second);
    }
    t.setNextFreeSlot(c.nextFree);
    int object = 0;
    int slot = 0;
    EXPECT_EQ(c.overlap, t.findOverlap(&object, &slot)) << c.what;
    if (c.overlap) {
      EXPECT_EQ(c.object, object) << c.what;
      EXPECT_EQ(c.slot, slot) << c.what;
    }
  }
}

// The file-backed form against the paged one.

using Paged = BasicObjectStorage<PagedStorageForm>;
using FileBacked = BasicObjectStorage<FileBackedStorageForm>;

// Per-object values the graph does not give, the same in both storages.
template <typename Storage>
void setColumns(Storage& s, int n) {
  for (int o = 1; o <= n; o++) {
    if (o % 3 == 0) s.setInt(HeapArrayKinds::kAllocatorTRNs, o, o % 7);
    if (o % 5 == 0) s.setInt(HeapArrayKinds::kArrayLengths, o, o / 5);
    s.setInt(HeapArrayKinds::kAllocatorFrames, o, o % 11);
    s.setLong(HeapArrayKinds::kPrimitiveDataPositions, o, (int64_t(o) << 31) + 5);
    if (o % 2 == 0) s.setInt(HeapArrayKinds::kOIDHighParts, o, o);
    s.setLong(HeapArrayKinds::kMetaPositions, o, -int64_t(o));
  }
}

// Every array of both storages as a reader of their tails sees it.
void expectSameTails(const Paged& paged, const FileBacked& fileBacked, const char* where) {
  MemoryWriter a(1 << 16), b(1 << 16);
  a.bytes.reserve(static_cast<size_t>(paged.getArraysSizeOnDisk()));
  b.bytes.reserve(static_cast<size_t>(fileBacked.getArraysSizeOnDisk()));
  paged.writeArrays(a);
  fileBacked.writeArrays(b);
  a.flush();
  b.flush();
  size_t atA = 0, atB = 0;
  for (int kind = 0; kind < HeapArrayKinds::kArrayKindCount; kind++) {
    auto k = static_cast<HeapArrayKinds::ArrayKind>(kind);
    int64_t length = k == HeapArrayKinds::kRefSlots ? paged.refTable().getNextFreeSlot() : paged.getElementBound(k);
    int defaultValue = kind >= HeapArrayKinds::kDominators ? paged.column(k).getDefaultValue() : 0;
    std::vector<int> fromPaged = readArray(a, &atA, static_cast<size_t>(length), defaultValue);
    std::vector<int> fromFile = readArray(b, &atB, static_cast<size_t>(length), defaultValue);
    ASSERT_EQ(fromPaged, fromFile) << where << ": array kind " << kind;
  }
  EXPECT_EQ(a.bytes.size(), atA);
  EXPECT_EQ(b.bytes.size(), atB);
}

// Analyses the graph in both forms and compares everything the natives can
// read back (with the tails: every array; they cost a few 4 MiB pages of the
// paged form each), then reachability and retained sets of random sets.
void expectFormsAgree(const HeapGraph& g, std::mt19937& rng, const char* where, bool withTails) {
  std::vector<std::vector<int>> pagedBack, fileBack;
  std::unique_ptr<Paged> paged = g.analyse<PagedStorageForm>(&pagedBack);
  std::unique_ptr<FileBacked> file = g.analyse<FileBackedStorageForm>(&fileBack);
  setColumns(*paged, g.n);
  setColumns(*file, g.n);
  ASSERT_EQ(pagedBack, fileBack) << where << ": back references";
  for (int o = 1; o <= g.n; o++) {
    ASSERT_EQ(paged->getInt(Paged::kDominators, o), file->getInt(FileBacked::kDominators, o)) << where << " " << o;
    ASSERT_EQ(paged->getLong(Paged::kRetainedSizes, o), file->getLong(FileBacked::kRetainedSizes, o))
        << where << " " << o;
  }
  if (withTails) expectSameTails(*paged, *file, where);

  std::uniform_int_distribution<int> any(1, g.n);
  const int64_t words = g.n / 32 + 1;
  for (int round = 0; round < 5; round++) {
    std::vector<int> set = {any(rng), any(rng)};
    std::vector<int> roots = {any(rng), any(rng), any(rng)};
    std::vector<uint32_t> filter(words, ~0u);
    filter[0] &= ~(1u << (round + 1));
    std::vector<uint32_t> fromPaged(words), fromFile(words);
    Reachability<PagedStorageForm>(*paged).retainedSet(nullptr, set.data(), 2, roots.data(), 3, filter.data(),
                                                       fromPaged.data(), words);
    Reachability<FileBackedStorageForm>(*file).retainedSet(nullptr, set.data(), 2, roots.data(), 3, filter.data(),
                                                           fromFile.data(), words);
    ASSERT_EQ(fromPaged, fromFile) << where << ": retained set, round " << round;
    std::vector<uint32_t> markedPaged(words), markedFile(words);
    Reachability<PagedStorageForm> reachPaged(*paged);
    Reachability<FileBackedStorageForm> reachFile(*file);
    reachPaged.markReachable(roots[0], markedPaged.data());
    reachFile.markReachable(roots[0], markedFile.data());
    ASSERT_EQ(markedPaged, markedFile) << where << ": reachable, round " << round;
    ASSERT_EQ(reachPaged.sumShallowSizes(markedPaged.data()), reachFile.sumShallowSizes(markedFile.data()));
  }
}

class FileBackedAgainstPaged : public ::testing::Test {
 protected:
  FileBackedScratch myScratch;
};

TEST_F(FileBackedAgainstPaged, RandomGraphsGiveTheSameResults) {
  std::mt19937 rng(20270105);
  for (int round = 0; round < 16; round++) {
    // The first graphs with a pool of one page: every access to another
    // page evicts, so a pointer into an array kept across another access
    // reads an unmapped or reused page.
    BigIntArray32::setPoolSize(round < 3 ? 1 : BigIntArray32::kPoolSize);
    HeapGraph g = randomGraph(rng, 2 + round * 8);
    std::string where = "round " + std::to_string(round);
    expectFormsAgree(g, rng, where.c_str(), round == 15);
    if (HasFatalFailure()) return;
  }
}

TEST_F(FileBackedAgainstPaged, AStorageManyTimesThePoolGivesTheSameResults) {
  // A pool of 16 pages (8 MiB) under a storage whose tail alone is more
  // than twice that, and whose analysis needs as much again: every phase
  // evicts, columns keep to their own limits, and the answers stay those of
  // the paged form.
  const int kPool = 16;
  BigIntArray32::setPoolSize(kPool);
  std::mt19937 rng(20270106);
  HeapGraph g = randomGraph(rng, 300000, 2000);
  int missesBefore = BigIntArray32::getPageMisses();
  {
    std::unique_ptr<FileBacked> filled = g.makeStorage<FileBackedStorageForm>();
    setColumns(*filled, g.n);
    for (HeapArrayKinds::ArrayKind kind :
         {HeapArrayKinds::kGenerations, HeapArrayKinds::kAllocatorTRNs, HeapArrayKinds::kArrayLengths,
          HeapArrayKinds::kPrimitiveDataPositions, HeapArrayKinds::kOIDHighParts}) {
      EXPECT_GE(1, filled->column(kind).getMappedPageCount()) << kind;
    }
    EXPECT_GE(3, filled->column(HeapArrayKinds::kShallowSizes).getMappedPageCount());
    EXPECT_GE(filled->getArraysSizeOnDisk(), 2 * int64_t(kPool) * BigIntArray32::PAGE_SIZE_BYTES);
  }
  expectFormsAgree(g, rng, "large", true);
  EXPECT_LT(missesBefore, BigIntArray32::getPageMisses());
  EXPECT_GE(kPool, BigIntArray32::getMappedBufferCount());
}

}  // namespace
