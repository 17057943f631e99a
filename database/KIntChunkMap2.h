#ifndef CVP_DATABASE_KINTCHUNKMAP2_H
#define CVP_DATABASE_KINTCHUNKMAP2_H

// Row store of the user tables: rows of `multiplicator` ints addressed by row
// id, kept in chunks of 256 rows. Same growth and presence rules as
// KIntChunkMap (a row is present when its first int, the stamp, differs from
// the default value). The row width is bounded at construction so that a
// chunk's int count (256 * multiplicator) cannot overflow.
//
// No lock: the owner serialises every use.

#include "database/KIntChunkMap.h"

template <typename T>
class KIntChunkMap2 {
 public:
  // Widest row a chunk can hold without its int count overflowing.
  static constexpr int kMaxMultiplicator = 0x7fffffff / kchunk::kChunkSize;

  KIntChunkMap2(int capacity, T defaultValue, int multiplicator)
      : myChunks(nullptr), myCapacity(0), myChunkCount(0), myReservedChunks(0), myDefault(defaultValue),
        multiplicator(multiplicator) {
    KASSERT_TEXT(multiplicator > 0, "multiplicator > 0");
    KASSERT_TEXT(multiplicator <= kMaxMultiplicator, "multiplicator <= kMaxMultiplicator");
    myChunkCount = kchunk::chunkCountForCapacity(capacity);
    myReservedChunks = myChunkCount;
    myChunks = new T*[myChunkCount];
    for (int i = 0; i < myChunkCount; i++) myChunks[i] = nullptr;
    myCapacity = myChunkCount * kchunk::kChunkSize;
  }

  ~KIntChunkMap2() {
    clear();
    delete[] myChunks;
  }

  KIntChunkMap2(const KIntChunkMap2&) = delete;
  KIntChunkMap2& operator=(const KIntChunkMap2&) = delete;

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
      kchunk::growChunkArray(myChunks, myReservedChunks, myChunkCount, chunk + 1);
      myChunkCount = chunk + 1;
      myCapacity = myChunkCount * kchunk::kChunkSize;
    }
    long ints = (long)kchunk::kChunkSize * multiplicator;
    T* c = new T[ints];
    for (long i = 0; i < ints; i++) c[i] = myDefault;
    myChunks[chunk] = c;
    return c + start;
  }

  void clear() {
    for (int c = 0; c < myChunkCount; c++) {
      delete[] myChunks[c];
      myChunks[c] = nullptr;
    }
  }

  int getMinIndex() const {
    for (int c = 0; c < myChunkCount; c++) {
      if (myChunks[c] != nullptr) return c * kchunk::kChunkSize;
    }
    return -1;
  }

  long getAllocatedBytes() const {
    long bytes = (long)sizeof(void*) * myChunkCount;
    for (int c = 0; c < myChunkCount; c++) {
      if (myChunks[c] != nullptr) bytes += (long)kchunk::kChunkSize * (long)sizeof(T) * multiplicator;
    }
    return bytes;
  }

  int getCapacity() const { return myCapacity; }
  int getChunkCount() const { return myChunkCount; }
  int getMultiplicator() const { return multiplicator; }
  T* getChunk(int chunk) const { return myChunks[chunk]; }

 private:
  T** myChunks;
  int myCapacity;
  int myChunkCount;
  int myReservedChunks;  // length of myChunks; entries from myChunkCount on are null
  T myDefault;
  int multiplicator;
};

#endif
