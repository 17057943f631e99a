#ifndef CVP_DATABASE_KINTCHUNKMAP2_H
#define CVP_DATABASE_KINTCHUNKMAP2_H

// Row store of the user tables: rows of `multiplicator` ints addressed by row
// id, kept in chunks of 256 rows. Same growth and presence rules as
// KIntChunkMap (a row is present when its first int, the stamp, differs from
// the default value), and the same chunk array (kchunk::ChunkArray). The row
// width is bounded at construction so that a chunk's int count
// (256 * multiplicator) cannot overflow.
//
// No lock: the owner serialises every use.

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
    long start = (long)(index & kchunk::kChunkMask) * multiplicator;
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
    return this->allocateChunk(chunk, (long)kchunk::kChunkSize * multiplicator, myDefault) + start;
  }

  long getAllocatedBytes() const { return Base::getAllocatedBytes((long)kchunk::kChunkSize * multiplicator); }

  // visit(int index, T* row) for every row of the allocated chunks, in index
  // order, present or not (see ChunkArray::walkAllocated).
  template <typename Visit>
  bool forEachAllocated(Visit&& visit) {
    return this->walkAllocated(multiplicator, visit);
  }
  template <typename Visit>
  bool forEachAllocated(Visit&& visit) const {
    return this->walkAllocated(multiplicator, [&](int index, const T* row) { return visit(index, row); });
  }

  int getMultiplicator() const { return multiplicator; }

 private:
  T myDefault;
  int multiplicator;
};

#endif
