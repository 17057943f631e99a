#include "foundation/KRowIndex.h"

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

KRowSlots::KRowSlots(int initialCapacity)
    : mySlots(nullptr), myMask(0), mySize(0), myInitialCapacity(initialCapacity) {
  const uint32_t count = slotCountFor(initialCapacity);
  mySlots = freeSlots(count);
  myMask = count - 1;
}

KRowSlots::~KRowSlots() {
  delete[] mySlots;
}

void KRowSlots::fill(uint32_t slot, int row, RowHash rowHash) {
  KASSERT(mySlots[slot] == 0);
  mySlots[slot] = row;
  mySize++;
  // At most three quarters full: probe runs stay short, and a free slot
  // always ends them.
  if (static_cast<uint32_t>(mySize) > (myMask + 1) / 4 * 3) {
    grow(rowHash);
  }
}

void KRowSlots::grow(RowHash rowHash) {
  const uint32_t oldCount = myMask + 1;
  // 2^31 slots hold more rows than any table of the agent reaches; one more
  // doubling would not fit the mask.
  KASSERT(oldCount <= 0x40000000u);
  int* old = mySlots;
  mySlots = freeSlots(oldCount * 2);
  myMask = oldCount * 2 - 1;
  for (uint32_t i = 0; i < oldCount; i++) {
    if (old[i] != 0) {
      // Stored keys are all different: the first free slot is the one.
      uint32_t slot = homeSlot(rowHash(old[i]));
      while (mySlots[slot] != 0) {
        slot = nextSlot(slot);
      }
      mySlots[slot] = old[i];
    }
  }
  delete[] old;
}

void KRowSlots::reset() {
  delete[] mySlots;
  const uint32_t count = slotCountFor(myInitialCapacity);
  mySlots = freeSlots(count);
  myMask = count - 1;
  mySize = 0;
}
