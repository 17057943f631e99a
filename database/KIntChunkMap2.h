#ifndef CVP_DATABASE_KINTCHUNKMAP2_H
#define CVP_DATABASE_KINTCHUNKMAP2_H

// The user tables' row store: like KIntChunkMap, on the same chunk array,
// but a row is `multiplicator` ints whose first is the stamp, since a user
// table's width is only known at run time. The width is capped when the
// store is made, so that 256 rows of it still count in an int.
//
// Locking is the owner's.

#include "database/KIntChunkMap.h"

template <typename T>
class KIntChunkMap2 : public kchunk::ChunkArray<T> {
  using Base = kchunk::ChunkArray<T>;
  using Base::myChunks;
  using Base::myChunkCount;

 public:
  // Widest row a chunk can hold without its int count overflowing.
  static constexpr int kMaxMultiplicator = 0x7fffffff / kchunk::kChunkSize;

  KIntChunkMap2(int capacity, T defaultValue, int multiplicator)
      : Base(capacity), myDefault(defaultValue), multiplicator(multiplicator) {
    KASSERT_TEXT(multiplicator > 0, "multiplicator > 0");
    KASSERT_TEXT(multiplicator <= kMaxMultiplicator, "multiplicator <= kMaxMultiplicator");
  }

  // First int of the row, or null (absent row without create, or an index
  // that cannot be addressed).
  T* getPtr(int index, bool create) {
    if (!kchunk::isAddressable(index)) return nullptr;
    int chunk = index >> kchunk::kChunkShift;
    int64_t start = (int64_t)(index & kchunk::kChunkMask) * multiplicator;
    if (chunk < myChunkCount) {
      T* c = myChunks[chunk];
      if (c != nullptr) {
        T* r = c + start;
        if (create || !(*r == myDefault)) return r;
        return nullptr;
      }
      if (!create) return nullptr;
    } else {
      if (!create) return nullptr;
      this->growChunkCount(chunk + 1);
    }
    return this->allocateChunk(chunk, (int64_t)kchunk::kChunkSize * multiplicator, myDefault) + start;
  }

  int64_t getAllocatedBytes() const { return Base::getAllocatedBytes((int64_t)kchunk::kChunkSize * multiplicator); }

  // visit(int index, T* row) for every row of the allocated chunks, in index
  // order, present or not, while keepGoing() holds at each chunk (see
  // ChunkArray::walkAllocated).
  template <typename Visit, typename KeepGoing = kchunk::Always>
  bool forEachAllocated(Visit&& visit, KeepGoing&& keepGoing = KeepGoing()) {
    return this->walkAllocated(multiplicator, visit, keepGoing);
  }
  template <typename Visit, typename KeepGoing = kchunk::Always>
  bool forEachAllocated(Visit&& visit, KeepGoing&& keepGoing = KeepGoing()) const {
    return this->walkAllocated(
        multiplicator, [&](int index, const T* row) { return visit(index, row); }, keepGoing);
  }

  int getMultiplicator() const { return multiplicator; }

 private:
  T myDefault;
  int multiplicator;
};

#endif
