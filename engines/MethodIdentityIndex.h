#ifndef CVP_ENGINES_METHODIDENTITYINDEX_H
#define CVP_ENGINES_METHODIDENTITYINDEX_H

// The method registry's identity index: (name id, signature id, class name
// id) to method index. Each slot holds only a method index; the triple it
// stands for is read from the method's row of the "method" table, which
// holds it anyway. A map keyed by the triple kept it a second time, with a
// value and a state byte beside it: some 29 to 57 bytes per method ever
// registered, the largest share of what each class ever loaded costs the
// agent (every method of every class is registered when the class is
// instrumented, and rows are never removed). Here a method costs 6 to 12
// bytes.
//
// Open addressing with linear probing over a power-of-two number of slots,
// at most 3/4 full; 0 (no method) marks a free slot. Entries are never
// removed, only all at once by clear().
//
// Locking: none of its own; the registry's callers hold ourLock. The rows
// it reads must be those of ourDB, the database the indexes were made in.

#include <cstdint>

#include "foundation/KMapHooks.h"

class MethodIdentityIndex {
 public:
  explicit MethodIdentityIndex(int initialCapacity);
  ~MethodIdentityIndex();
  MethodIdentityIndex(const MethodIdentityIndex&) = delete;
  MethodIdentityIndex& operator=(const MethodIdentityIndex&) = delete;

  // The method index of the triple; 0 when none is stored.
  int get(const IntTriple& key) const;
  // Stores index for key, which must be the triple of the index's row (the
  // row is written first). A key already stored is left as it is.
  void put(const IntTriple& key, int index);
  // Forgets every entry (a new database).
  void clear();
  int size() const { return mySize; }

 private:
  static uint32_t hashOf(const IntTriple& key);
  static IntTriple tripleOf(int methodIndex);
  // The slot holding key's index, or the free slot where it would go.
  uint32_t slotOf(const IntTriple& key) const;
  void grow();

  int* mySlots;
  uint32_t myMask;  // slot count - 1
  int mySize;
  int myInitialCapacity;
};

#endif
