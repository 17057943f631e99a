#ifndef CVP_DATABASE_KINTCHUNKMAP_H
#define CVP_DATABASE_KINTCHUNKMAP_H

// Sparse, growable store of records addressed by a non-negative int id.
//
// Storage comes in chunks of 256 records, so ids that are far apart cost
// nothing in between, and a lookup is a shift and a mask. A chunk is made
// whole, every slot a copy of the default record, when a creating lookup
// first lands in it. A non-creating lookup sees a record only when its stamp
// (its first int) differs from the default's, i.e. once someone wrote it.
//
// Growth rules; the resulting capacities reach the front end, so they are
// kept exactly:
//   - construction: capacity / 256 + 1 chunks;
//   - getPtr(create): the chunk array grows to exactly the chunk touched + 1;
//   - put (int form): to half as much again as the index needs.
//
// Ids come from Java as well as from index pools. Past kMaxRecordIndex the
// capacity (chunks times 256) would overflow an int, so such ids, like
// negative ones, are refused (null / false) rather than wrapped.
//
// Locking is the owner's (ourLock in the agent, one thread per database in
// the front end).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "foundation/KAssert.h"

namespace kchunk {
constexpr int kChunkShift = 8;
constexpr int kChunkSize = 1 << kChunkShift;  // records per chunk
constexpr int kChunkMask = kChunkSize - 1;
// Largest chunk count whose capacity (count * 256) still fits an int.
constexpr int kMaxChunkCount = 0x7fffffff / kChunkSize;  // 8388607
// Largest addressable record id.
constexpr int kMaxRecordIndex = kMaxChunkCount * kChunkSize - 1;  // 2147483391

inline bool isAddressable(int index) { return index >= 0 && index <= kMaxRecordIndex; }

// The keepGoing of a walk that visits every chunk.
struct Always {
  constexpr bool operator()() const { return true; }
};

// Chunk count for a constructor capacity: capacity / 256 + 1.
inline int chunkCountForCapacity(int capacity) {
  KASSERT_TEXT(capacity > 0, "capacity > 0");
  KASSERT_TEXT(capacity / kChunkSize + 1 <= kMaxChunkCount, "capacity <= kMaxRecordIndex");
  return capacity / kChunkSize + 1;
}

// Makes room for newCount entries in a chunk array of `reserved` entries
// whose entries from oldCount on are null. The reported chunk count follows
// the growth rules exactly (it is visible as the capacity); the array behind
// it grows geometrically, so a table that grows chunk by chunk does not copy
// its whole array at every chunk. Entries beyond the count stay null.
template <typename P>
void growChunkArray(P**& chunks, int& reserved, int oldCount, int newCount) {
  (void)oldCount;
  if (newCount <= reserved) return;
  int64_t wanted = (int64_t)reserved * 2;
  if (wanted < newCount) wanted = newCount;
  if (wanted > kMaxChunkCount) wanted = kMaxChunkCount;
  P** grown = new P*[wanted];
  for (int i = 0; i < reserved; i++) grown[i] = chunks[i];
  for (int64_t i = reserved; i < wanted; i++) grown[i] = nullptr;
  delete[] chunks;
  chunks = grown;
  reserved = (int)wanted;
}

// The chunk array of both record stores (KIntChunkMap, KIntChunkMap2):
// chunks of T allocated whole and filled with a default value, the reported
// chunk count and capacity, and the walks over allocated chunks. T is plain
// data: a chunk is raw storage, each element written once.
template <typename T>
class ChunkArray {
 public:
  ChunkArray(const ChunkArray&) = delete;
  ChunkArray& operator=(const ChunkArray&) = delete;

  void clear() {
    for (int c = 0; c < myChunkCount; c++) freeChunk(c);
  }

  // 256 x the first allocated chunk, or -1.
  int getMinIndex() const {
    for (int c = 0; c < myChunkCount; c++) {
      if (myChunks[c] != nullptr) return c * kChunkSize;
    }
    return -1;
  }

  int getCapacity() const { return myCapacity; }
  int getChunkCount() const { return myChunkCount; }
  T* getChunk(int chunk) const { return myChunks[chunk]; }

  // The rows of the allocated chunks: what a walk over stored rows visits.
  int64_t getAllocatedRows() const {
    int64_t rows = 0;
    for (int c = 0; c < myChunkCount; c++) {
      if (myChunks[c] != nullptr) rows += kChunkSize;
    }
    return rows;
  }

 protected:
  // The one walk over stored rows: visit(index, first element of the row)
  // for every row of every allocated chunk, in index order, rowElements
  // elements per row. An unallocated chunk can only hold default rows, so it
  // is passed over in one step: a walk costs what was stored, not the
  // capacity (the "method" table has 40961 chunk slots). A visitor that
  // returns bool ends the walk by returning false; the walk then answers
  // false, else true. keepGoing() is asked before each chunk: a walk that
  // knows when it is done stops with one test per chunk instead of one per
  // row.
  template <typename Visit, typename KeepGoing>
  bool walkAllocated(int64_t rowElements, Visit&& visit, KeepGoing&& keepGoing) const {
    for (int c = 0; c < myChunkCount && keepGoing(); c++) {
      T* chunk = myChunks[c];
      if (chunk == nullptr) continue;
      for (int s = 0; s < kChunkSize; s++) {
        const int index = c * kChunkSize + s;
        T* row = chunk + s * rowElements;
        if constexpr (std::is_same<decltype(visit(index, row)), bool>::value) {
          if (!visit(index, row)) return false;
        } else {
          visit(index, row);
        }
      }
    }
    return true;
  }

  explicit ChunkArray(int capacity)
      : myChunks(nullptr), myCapacity(0), myChunkCount(chunkCountForCapacity(capacity)), myReservedChunks(0) {
    myReservedChunks = myChunkCount;
    myChunks = new T*[myChunkCount];
    for (int i = 0; i < myChunkCount; i++) myChunks[i] = nullptr;
    myCapacity = myChunkCount * kChunkSize;
  }

  ~ChunkArray() {
    clear();
    delete[] myChunks;
  }

  void growChunkCount(int newCount) {
    growChunkArray(myChunks, myReservedChunks, myChunkCount, newCount);
    myChunkCount = newCount;
    myCapacity = myChunkCount * kChunkSize;
  }

  T* allocateChunk(int chunk, int64_t elements, const T& fill) {
    static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                  "records are plain data");
    // A chunk of the widest user-table rows holds nearly 2^31 ints: more
    // bytes than a 32-bit size_t counts, which would wrap to a small block.
    if (static_cast<uint64_t>(elements) > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    T* c = static_cast<T*>(::operator new(sizeof(T) * (size_t)elements));
    std::uninitialized_fill_n(c, elements, fill);
    myChunks[chunk] = c;
    return c;
  }

  void freeChunk(int chunk) {
    ::operator delete(myChunks[chunk]);
    myChunks[chunk] = nullptr;
  }

  // Bytes of the chunk array plus elementsPerChunk elements per allocated chunk.
  int64_t getAllocatedBytes(int64_t elementsPerChunk) const {
    int64_t bytes = (int64_t)sizeof(void*) * myChunkCount;
    for (int c = 0; c < myChunkCount; c++) {
      if (myChunks[c] != nullptr) bytes += elementsPerChunk * (int64_t)sizeof(T);
    }
    return bytes;
  }

  T** myChunks;
  int myCapacity;
  int myChunkCount;
  int myReservedChunks;  // length of myChunks; entries from myChunkCount on are null
};
}  // namespace kchunk

template <typename R>
class KIntChunkMap : public kchunk::ChunkArray<R> {
  using Base = kchunk::ChunkArray<R>;
  using Base::myChunks;
  using Base::myCapacity;
  using Base::myChunkCount;

 public:
  KIntChunkMap(int capacity, const R& defaultRecord) : Base(capacity), myDefault(defaultRecord) {}

  // The record at index, or null: without create when the row is absent;
  // with or without create when the index is not addressable.
  R* getPtr(int index, bool create) {
    if (!kchunk::isAddressable(index)) return nullptr;
    int chunk = index >> kchunk::kChunkShift;
    int slot = index & kchunk::kChunkMask;
    if (chunk < myChunkCount) {
      R* c = myChunks[chunk];
      if (c != nullptr) {
        R* r = c + slot;
        if (create || stampOf(*r) != stampOf(myDefault)) return r;
        return nullptr;
      }
      if (!create) return nullptr;
    } else {
      if (!create) return nullptr;
      this->growChunkCount(chunk + 1);
    }
    return allocateChunk(chunk) + slot;
  }

  // Frees the chunks that lie wholly below index; returns index & ~255.
  int clearFirstChunks(int index) {
    int result = index & ~kchunk::kChunkMask;
    if (index >= kchunk::kChunkSize && myChunkCount >= 1) {
      int end = index >> kchunk::kChunkShift;
      for (int c = 0; c < end && c < myChunkCount; c++) this->freeChunk(c);
    }
    return result;
  }

  int64_t getAllocatedBytes() const { return Base::getAllocatedBytes(kchunk::kChunkSize); }

  // visit(int index, R& record) for every record of the allocated chunks, in
  // index order, present or not, while keepGoing() holds at each chunk (see
  // ChunkArray::walkAllocated).
  template <typename Visit, typename KeepGoing = kchunk::Always>
  bool forEachAllocated(Visit&& visit, KeepGoing&& keepGoing = KeepGoing()) {
    return this->walkAllocated(
        1, [&](int index, R* record) { return visit(index, *record); }, keepGoing);
  }
  template <typename Visit, typename KeepGoing = kchunk::Always>
  bool forEachAllocated(Visit&& visit, KeepGoing&& keepGoing = KeepGoing()) const {
    return this->walkAllocated(
        1, [&](int index, const R* record) { return visit(index, *record); }, keepGoing);
  }

  // The int form (R = int): plain values instead of stamped records; one map
  // per thread in the thread-frame index. Only instantiated for int.

  int get(int index) const {
    if (!kchunk::isAddressable(index)) return myDefault;
    int chunk = index >> kchunk::kChunkShift;
    if (chunk >= myChunkCount || myChunks[chunk] == nullptr) return myDefault;
    return myChunks[chunk][index & kchunk::kChunkMask];
  }

  // Stores value at index. Beyond the capacity a default value changes
  // nothing; anything else grows the chunk array to hold index * 3 / 2
  // (computed in 64 bits and capped, so large indexes cannot wrap). Inside
  // the capacity the chunk is allocated even for the default value.
  // Returns false, storing nothing, for an index that cannot be addressed.
  bool put(int index, int value) {
    if (!kchunk::isAddressable(index)) return false;
    if (index >= myCapacity) {
      if (value == myDefault) return true;
      int64_t wanted = ((int64_t)index * 3) / 2 / kchunk::kChunkSize + 1;
      int needed = (index >> kchunk::kChunkShift) + 1;
      int newCount = wanted > kchunk::kMaxChunkCount ? kchunk::kMaxChunkCount : (int)wanted;
      if (newCount < needed) newCount = needed;
      this->growChunkCount(newCount);
    }
    int chunk = index >> kchunk::kChunkShift;
    R* c = myChunks[chunk];
    if (c == nullptr) c = allocateChunk(chunk);
    c[index & kchunk::kChunkMask] = value;
    return true;
  }

  // Visits the entries whose value differs from the default, in index order.
  class EntryIterator {
   public:
    explicit EntryIterator(KIntChunkMap* map)
        : mySlot(0), myChunk(0), myChunkMap(map), myIndex(-1), myValue(nullptr) {}

    bool advance() {
      KIntChunkMap* m = myChunkMap;
      while (myChunk < m->myChunkCount) {
        R* c = m->myChunks[myChunk];
        if (c != nullptr) {
          for (int slot = mySlot; slot < kchunk::kChunkSize; slot++) {
            if (!(c[slot] == m->myDefault)) {
              myIndex = myChunk * kchunk::kChunkSize + slot;
              myValue = c + slot;
              mySlot = slot + 1;
              if (mySlot == kchunk::kChunkSize) {
                mySlot = 0;
                myChunk++;
              }
              return true;
            }
          }
        }
        mySlot = 0;
        myChunk++;
      }
      return false;
    }

    int getIndex() const { return myIndex; }
    R* getValue() const { return myValue; }

   private:
    int mySlot;
    int myChunk;
    KIntChunkMap* myChunkMap;
    int myIndex;
    R* myValue;
  };

  const R& getDefault() const { return myDefault; }

  static int stampOf(const R& record) { return *reinterpret_cast<const int*>(&record); }

 private:
  R* allocateChunk(int chunk) { return Base::allocateChunk(chunk, kchunk::kChunkSize, myDefault); }

  R myDefault;
};

#endif
