#ifndef CVP_FRONTEND_BIGINTARRAY64_H
#define CVP_FRONTEND_BIGINTARRAY64_H

// Int columns of a heap snapshot held outside the Java heap.
//
// BigIntArray64: pages of 2^20 ints (4 MiB) allocated on first write and
// filled with the array's default value; reading an absent page yields the
// default without allocating, so a column that stays at its default costs
// only its page table.
// BigIntArray64Presized: one zero-filled block of a size known up front.
// BigIntArrayWrapper: a strided view (element STRIDE*i + OFFSET) of one
// array, for interleaved records.
//
// Array record format, shared by every array kind in snapshot files (all
// ints little-endian):
//   page record, repeated: int32 first index | int32 end index (exclusive) |
//                          the ints of [first, end)
//   end marker:            int32 -1 | int32 -1
// BigIntArray64 writes one record per allocated page in page order; the
// default value is not stored, a reader fills the gaps with it.
//
// An allocation that fails throws std::bad_alloc and leaves the array as it
// was. No locking: the natives that own an array serialise its use.

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "foundation/KAssert.h"
#include "foundation/KString.h"

class AbstractWriter;

// Zero-filled blocks of count ints straight from the kernel (huge pages
// where granted); null when the memory cannot be had.
void* mapZeroedInts(int64_t count);
void unmapZeroedInts(void* block, int64_t count);

// Writes count ints in the record byte order (little-endian).
void writeIntRun(AbstractWriter& writer, const int* values, int64_t count);

class BigIntArray64 {
  struct FreePage {
    void operator()(int* page) const;
  };

 public:
  static constexpr int kPageShift = 20;
  static constexpr int64_t kPageLength = int64_t(1) << kPageShift;
  static constexpr int64_t kPageMask = kPageLength - 1;

  explicit BigIntArray64(const KString& name, int defaultValue = 0);
  BigIntArray64(const BigIntArray64&) = delete;
  BigIntArray64& operator=(const BigIntArray64&) = delete;

  int get(int64_t index) const {
    const int* page = pageOf(index >> kPageShift);
    return page == nullptr ? myDefaultValue : page[index & kPageMask];
  }

  void set(int64_t index, int value) {
    int64_t page = index >> kPageShift;
    int* buffer = index >= 0 && page < static_cast<int64_t>(myPages.size()) ? myPages[page].get() : nullptr;
    if (buffer == nullptr) buffer = getBuffer(index, true);  // asserts the index, allocates
    buffer[index & kPageMask] = value;
  }

  // The page holding index; null for an absent page unless create, which
  // allocates it (filled with the default value).
  int* getBuffer(int64_t index, bool create);

  // Page number p, or null when absent (never allocates).
  const int* pageOf(int64_t page) const {
    return page < static_cast<int64_t>(myPages.size()) ? myPages[page].get() : nullptr;
  }

  int getDefaultValue() const { return myDefaultValue; }
  int getAllocatedPageCount() const { return myAllocatedPageCount; }
  const KString& getName() const { return myName; }

  void writeArray(AbstractWriter& writer) const;
  // Bytes writeArray would write now.
  int64_t getArraySizeOnDisk() const;
  // False when a page reaches past the int indexes of the record format
  // (its end index would be 2^31 or more).
  bool fitsRecordIndexes() const;

  // Frees every page; the array reads its default value everywhere again.
  void clear();

 private:
  std::vector<std::unique_ptr<int[], FreePage>> myPages;
  int myDefaultValue;
  int myAllocatedPageCount;
  KString myName;
};

class BigIntArray64Presized {
 public:
  // size elements, all 0. Sizes are 64-bit so that interleaved records of a
  // large heap (seven ints per object) still fit.
  BigIntArray64Presized(const KString& name, int64_t size);
  ~BigIntArray64Presized();
  BigIntArray64Presized(const BigIntArray64Presized&) = delete;
  BigIntArray64Presized& operator=(const BigIntArray64Presized&) = delete;

  int get(int64_t index) const { return myData[index]; }
  void set(int64_t index, int value) { myData[index] = value; }
  void add(int64_t index, int value) {
    KASSERT_TEXT(index >= 0, "index >= 0");
    myData[index] += value;
  }
  int* data() { return myData; }
  const int* data() const { return myData; }
  int64_t size() const { return mySize; }

  // One record (0, size) with every element, then the end marker.
  void writeArray(AbstractWriter& writer) const;
  int64_t getArraySizeOnDisk() const { return 16 + 4 * mySize; }
  // False when the record's end index, the size, would not fit an int.
  bool fitsRecordIndexes() const { return mySize <= INT32_MAX; }
  const KString& getName() const { return myName; }

 private:
  int* myData;
  KString myName;
  int64_t mySize;
};

// Calls visit(element) for the elements [index, end) of a paged array in
// order, looking a page up only when the walk enters it; an absent page
// yields its default.
template <typename Visit>
void forEachInRun(const BigIntArray64& array, int64_t index, int64_t end, Visit visit) {
  while (index < end) {
    const int* page = array.pageOf(index >> BigIntArray64::kPageShift);
    int64_t pageEnd = (index | BigIntArray64::kPageMask) + 1;
    int64_t stop = end < pageEnd ? end : pageEnd;
    if (page == nullptr) {
      for (; index < stop; index++) visit(array.getDefaultValue());
    } else {
      for (; index < stop; index++) visit(page[index & BigIntArray64::kPageMask]);
    }
  }
}

template <typename Array, int STRIDE, int OFFSET>
class BigIntArrayWrapper {
 public:
  explicit BigIntArrayWrapper(Array* array) : myArray(array) {}
  int get(int64_t i) const { return myArray->get(STRIDE * i + OFFSET); }
  void set(int64_t i, int value) { myArray->set(STRIDE * i + OFFSET, value); }

 private:
  Array* myArray;  // not owned
};

#endif
