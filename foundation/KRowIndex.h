#ifndef CVP_FOUNDATION_KROWINDEX_H
#define CVP_FOUNDATION_KROWINDEX_H

// KRowIndex: a hash index from a key to the number of a table row that
// holds the key's fields itself. A slot keeps only the row number; the key
// it stands for is read back from the row whenever a probe meets it. A map
// keyed by the fields would keep them a second time, with a value and a
// state byte beside each: for indexes that grow with every class ever loaded
// (the method registry, the children of wide call-tree parents) that copy
// was the largest share of what an entry cost. Here an entry costs 4 bytes
// over a table between 3/8 and 3/4 full: 5 to 11 bytes.
//
// Open addressing with linear probing over a power-of-two number of slots,
// at most 3/4 full, so a free slot always ends a probe. Row 0 is never
// indexed (it marks a free slot). Entries are never removed, only all at
// once by clear(); a row's key fields must not change while it is indexed.
//
// Rows says how keys are read and hashed:
//   using Key = ...;                        // compared with ==
//   static Key keyOf(int row);              // the key the stored row holds
//   static uint32_t hashOf(const Key& key); // each field spread; KRowSlots
//                                           // mixes the result further
//
// Locking: none of its own; the owner's lock guards the index and the rows.

#include <cstdint>

#include "foundation/KAssert.h"

// The slot array behind every KRowIndex, which knows no key: it places rows,
// grows, and rehashes stored rows through the hash of the key each holds.
class KRowSlots {
 public:
  int size() const { return mySize; }

  KRowSlots(const KRowSlots&) = delete;
  KRowSlots& operator=(const KRowSlots&) = delete;

 protected:
  // The hash of the key that a stored row holds.
  using RowHash = uint32_t (*)(int row);

  explicit KRowSlots(int initialCapacity);
  ~KRowSlots();

  // Key ids are often small consecutive numbers while the slot is taken from
  // the low bits of the hash: its high bits are folded down first.
  static uint32_t spread(uint32_t hash) {
    hash ^= hash >> 15;
    hash *= 0x2C1B3C6Du;
    hash ^= hash >> 13;
    return hash;
  }

  uint32_t homeSlot(uint32_t hash) const { return spread(hash) & myMask; }
  uint32_t nextSlot(uint32_t slot) const { return (slot + 1) & myMask; }
  int rowAt(uint32_t slot) const { return mySlots[slot]; }

  // Stores row in the free slot, growing past three quarters full.
  void fill(uint32_t slot, int row, RowHash rowHash);
  // Back to an empty array of the initial size.
  void reset();

 private:
  void grow(RowHash rowHash);

  int* mySlots;
  uint32_t myMask;  // slot count - 1
  int mySize;
  int myInitialCapacity;
};

template <typename Rows>
class KRowIndex : public KRowSlots {
 public:
  using Key = typename Rows::Key;

  explicit KRowIndex(int initialCapacity) : KRowSlots(initialCapacity) {}

  // The row indexed under key; 0 when none is.
  int get(const Key& key) const { return rowAt(slotOf(key)); }

  // Indexes row under key, which must be the key the row holds (the row is
  // written first). A key already indexed keeps its row.
  void put(const Key& key, int row) {
    KASSERT(row > 0);
    const uint32_t slot = slotOf(key);
    if (rowAt(slot) == 0) {
      fill(slot, row, &hashOfRow);
    }
  }

  // Forgets every entry (the rows belong to a new table).
  void clear() { reset(); }

 private:
  static uint32_t hashOfRow(int row) { return Rows::hashOf(Rows::keyOf(row)); }

  // The slot holding key's row, or the free slot where it would go.
  uint32_t slotOf(const Key& key) const {
    uint32_t slot = homeSlot(Rows::hashOf(key));
    while (rowAt(slot) != 0 && !(Rows::keyOf(rowAt(slot)) == key)) {
      slot = nextSlot(slot);
    }
    return slot;
  }
};

#endif
