/*
 * Stores each object's fact word in zero-filled blocks made on demand, and turns (class,
 * generation, size) triples into small kind numbers. A hash table with linear probing finds the
 * kinds, and a per-class cache of the last kind skips the hash for runs of like objects.
 */
#include "snapshot/HeapDumpFacts.h"

#include <new>

namespace {

// Multiplies each part by a different odd constant and folds the high half into the low, since
// callers keep only the low bits through a power-of-two mask.
uint32_t hashOf(int classOrdinal, int generation, int64_t size) {
  uint64_t h = (uint64_t)(uint32_t)classOrdinal * 0x9E3779B97F4A7C15ULL;
  h ^= (uint64_t)(uint32_t)generation * 0xC2B2AE3D27D4EB4FULL;
  h ^= (uint64_t)size * 0x165667B19E3779F9ULL;
  return (uint32_t)(h >> 32) ^ (uint32_t)h;
}

}  // namespace

bool ObjectFacts::reserve(int index) {
  // Example: index 65536 shifted by 16 gives block 1, so two blocks are needed.
  size_t needed = ((size_t)index >> kBlockShift) + 1;
  // A walk that is out of memory must not throw through the VM's frames.
  try {
    while (myBlocks.size() < needed) {
      // The value-initialised block makes every fact not yet stored read 0; push_back can still
      // throw, which the catch turns into false.
      std::unique_ptr<uint64_t[]> block(new (std::nothrow) uint64_t[kBlockMask + 1]());
      if (block == nullptr) return false;
      myBlocks.push_back(std::move(block));
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int ObjectFacts::findKind(int classOrdinal, int generation, int64_t size) const {
  if (mySlots.empty()) return 0;
  size_t mask = mySlots.size() - 1;
  // The probe always ends: the table is kept at most half full, so a free slot is always met.
  for (size_t slot = hashOf(classOrdinal, generation, size) & mask;; slot = (slot + 1) & mask) {
    int k = mySlots[slot];
    if (k == 0) return 0;
    const Kind& candidate = myKinds[(size_t)k - 1];
    if (candidate.classOrdinal == classOrdinal && candidate.generation == generation && candidate.size == size) {
      return k;
    }
  }
}

bool ObjectFacts::growTable() {
  // Kept at most half full; a power of two, probed linearly.
  std::vector<int> slots(mySlots.empty() ? 1024 : mySlots.size() * 2, 0);
  size_t mask = slots.size() - 1;
  for (size_t k = 1; k <= myKinds.size(); k++) {
    const Kind& kind = myKinds[k - 1];
    size_t slot = hashOf(kind.classOrdinal, kind.generation, kind.size) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = (int)k;
  }
  mySlots.swap(slots);
  return true;
}

int ObjectFacts::kindOf(int classOrdinal, int generation, int64_t size) {
  if (classOrdinal < (int)myLastKindOfClass.size()) {
    int last = myLastKindOfClass[(size_t)classOrdinal];
    if (last != 0) {
      const Kind& kind = myKinds[(size_t)last - 1];
      if (kind.generation == generation && kind.size == size) return last;
    }
  }
  try {
    int found = findKind(classOrdinal, generation, size);
    if (found == 0) {
      // A kind + 1 must fit the 29 low bits of a fact, so no kind is made once their number
      // reaches kKindMask.
      if (myKinds.size() >= kKindMask) return 0;
      // The first kind meets an empty table and grows it to 1024 slots; with 512 kinds, 513 * 2
      // exceeds 1024 and the table doubles before the insert.
      if ((myKinds.size() + 1) * 2 > mySlots.size()) growTable();
      myKinds.push_back(Kind{classOrdinal, generation, size});
      found = (int)myKinds.size();
      size_t mask = mySlots.size() - 1;
      size_t slot = hashOf(classOrdinal, generation, size) & mask;
      while (mySlots[slot] != 0) slot = (slot + 1) & mask;
      mySlots[slot] = found;
    }
    if (classOrdinal >= (int)myLastKindOfClass.size()) myLastKindOfClass.resize((size_t)classOrdinal + 1, 0);
    myLastKindOfClass[(size_t)classOrdinal] = found;
    return found;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
