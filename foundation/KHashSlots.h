#ifndef CVP_FOUNDATION_KHASHSLOTS_H
#define CVP_FOUNDATION_KHASHSLOTS_H

// The probing shared by KMap and KSet: open addressing over a prime number of
// slots with one state byte each, double hashing (home = h mod capacity,
// step = 1 + h mod (capacity - 2), each probe moves down by the step and
// wraps). As the capacity is prime every step reaches every slot, and the
// containers keep at least one FREE slot, so every probe loop ends.

#include "foundation/KAssert.h"
#include "foundation/KMapHooks.h"

namespace KHashSlots {

enum SlotState : char { FREE = 0, FULL = 1, REMOVED = 2 };

inline int hashOf(int hashCode) { return hashCode & 0x7FFFFFFF; }

// Slot of key, or -1.
template <typename K>
int findIndex(const K* keys, const char* states, int capacity, const K& key) {
  int h = hashOf(kmap_hashCode(key));
  int index = h % capacity;
  KASSERT(index >= 0 && index < capacity);
  if (states[index] == FREE) {
    return -1;
  }
  if (states[index] == FULL && kmap_equal(keys[index], key)) {
    return index;
  }
  int step = 1 + (h % (capacity - 2));
  for (;;) {
    index -= step;
    if (index < 0) {
      index += capacity;
    }
    KASSERT(index >= 0 && index < capacity);
    if (states[index] == FREE) {
      return -1;
    }
    if (states[index] == FULL && kmap_equal(keys[index], key)) {
      return index;
    }
  }
}

// Slot where key would go (>= 0), or ~slot of the equal key (< 0). A new key
// takes the first slot after its home slot (in probe order) that is not
// FULL; a REMOVED home slot is never an insertion point.
template <typename K>
int insertionIndex(const K* keys, const char* states, int capacity, const K& key) {
  int h = hashOf(kmap_hashCode(key));
  int index = h % capacity;
  KASSERT(index >= 0 && index < capacity);
  if (states[index] == FREE) {
    return index;
  }
  if (states[index] == FULL && kmap_equal(keys[index], key)) {
    return ~index;
  }
  int step = 1 + (h % (capacity - 2));
  do {
    index -= step;
    if (index < 0) {
      index += capacity;
    }
    KASSERT(index >= 0 && index < capacity);
  } while (states[index] == FULL && !kmap_equal(keys[index], key));

  if (states[index] == REMOVED) {
    // The key may still sit further along the chain: keep probing past
    // REMOVED slots and other keys before reusing the candidate.
    int candidate = index;
    while (states[index] != FREE && (states[index] == REMOVED || !kmap_equal(keys[index], key))) {
      index -= step;
      if (index < 0) {
        index += capacity;
      }
      KASSERT(index >= 0 && index < capacity);
    }
    return states[index] == FULL ? ~index : candidate;
  }
  return states[index] == FULL ? ~index : index;
}

// min(capacity - 1, trunc(capacity * loadFactor)).
inline int maxSizeFor(int capacity, double loadFactor) {
  KASSERT(capacity > 0);
  int limit = static_cast<int>(capacity * loadFactor);
  return capacity - 1 < limit ? capacity - 1 : limit;
}

// Capacity after growth: the table prime for twice the old capacity.
int grownCapacity(int capacity);

}  // namespace KHashSlots

#endif
