#include "engines/MethodIdentityIndex.h"

#include "database/DB.h"
#include "foundation/KAssert.h"

namespace {

uint32_t slotCountFor(int capacity) {
  uint32_t slots = 16;
  while (slots < static_cast<uint32_t>(capacity) + static_cast<uint32_t>(capacity) / 3 + 1) {
    slots <<= 1;
  }
  return slots;
}

int* freeSlots(uint32_t count) {
  int* slots = new int[count];
  for (uint32_t i = 0; i < count; i++) {
    slots[i] = 0;
  }
  return slots;
}

}  // namespace

MethodIdentityIndex::MethodIdentityIndex(int initialCapacity)
    : mySlots(nullptr), myMask(0), mySize(0), myInitialCapacity(initialCapacity) {
  const uint32_t count = slotCountFor(initialCapacity);
  mySlots = freeSlots(count);
  myMask = count - 1;
}

MethodIdentityIndex::~MethodIdentityIndex() {
  delete[] mySlots;
}

uint32_t MethodIdentityIndex::hashOf(const IntTriple& key) {
  // String ids are small consecutive numbers, and many methods share a name
  // or a signature: every part is spread before they are combined, and the
  // high bits are folded down, as the slot is taken from the low ones.
  uint32_t h = static_cast<uint32_t>(key.myFirst) * 0x9E3779B1u;
  h ^= static_cast<uint32_t>(key.mySecond) * 0x85EBCA77u;
  h ^= static_cast<uint32_t>(key.myThird) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 13;
  return h;
}

IntTriple MethodIdentityIndex::tripleOf(int methodIndex) {
  const MethodRecord* record = ourDB->methodTable->findRecord(methodIndex);
  KASSERT(record != nullptr);
  return IntTriple(record->nameSid, record->signatureSid, record->classSid);
}

uint32_t MethodIdentityIndex::slotOf(const IntTriple& key) const {
  uint32_t slot = hashOf(key) & myMask;
  while (mySlots[slot] != 0 && !(tripleOf(mySlots[slot]) == key)) {
    slot = (slot + 1) & myMask;
  }
  return slot;
}

int MethodIdentityIndex::get(const IntTriple& key) const {
  return mySlots[slotOf(key)];
}

void MethodIdentityIndex::put(const IntTriple& key, int index) {
  KASSERT(index > 0);
  const uint32_t slot = slotOf(key);
  if (mySlots[slot] != 0) {
    return;
  }
  mySlots[slot] = index;
  mySize++;
  // At most three quarters full: probe runs stay short, and a free slot
  // always ends them.
  if (static_cast<uint32_t>(mySize) > (myMask + 1) / 4 * 3) {
    grow();
  }
}

void MethodIdentityIndex::grow() {
  const uint32_t oldCount = myMask + 1;
  int* old = mySlots;
  mySlots = freeSlots(oldCount * 2);
  myMask = oldCount * 2 - 1;
  for (uint32_t i = 0; i < oldCount; i++) {
    if (old[i] != 0) {
      // Stored triples are all different: the first free slot is the one.
      uint32_t slot = hashOf(tripleOf(old[i])) & myMask;
      while (mySlots[slot] != 0) {
        slot = (slot + 1) & myMask;
      }
      mySlots[slot] = old[i];
    }
  }
  delete[] old;
}

void MethodIdentityIndex::clear() {
  delete[] mySlots;
  const uint32_t count = slotCountFor(myInitialCapacity);
  mySlots = freeSlots(count);
  myMask = count - 1;
  mySize = 0;
}
