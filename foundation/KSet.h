#ifndef CVP_FOUNDATION_KSET_H
#define CVP_FOUNDATION_KSET_H

// KSet<T>: KMap without the value column (the same KHashTable storage,
// probing, capacities and load factor). The zero key (0, null) cannot be looked up or
// removed: it is asserted. Never owns what pointer keys point to.
//
// Not thread-safe: the owner serialises every access, iteration included.

#include "foundation/KHashTable.h"

template <typename T>
class KSet : public KHashTable<T, KHashNoValue> {
  using Base = KHashTable<T, KHashNoValue>;
  using Base::_capacity;
  using Base::_keys;
  using Base::_states;

 public:
  // Visits the FULL slots in ascending slot order.
  class Iterator {
   public:
    explicit Iterator(KSet* set) : mySlot(0), mySet(set) {}
    bool hasNext() {
      while (mySlot < mySet->_capacity && mySet->_states[mySlot] != KHashSlots::FULL) {
        mySlot++;
      }
      return mySlot < mySet->_capacity;
    }
    T next() { return mySet->_keys[mySlot++]; }

   private:
    int mySlot;
    KSet* mySet;
  };

  explicit KSet(int initial_capacity) : Base(initial_capacity) {}

  // Empties the set in place, keeping the grown capacity.
  void clear0() { this->clearInPlace(); }

  // An equal key already present is replaced by the one passed.
  void add(T key) { this->store(key, KHashNoValue()); }

  void remove(T key) {
    KASSERT_TEXT(!(key == T()), "key != 0");
    int i = KHashSlots::findIndex(_keys, _states, _capacity, key);
    if (i < 0) {
      return;
    }
    this->removeSlot(i);
  }

  // Slot of the key (>= 0 means the key is in the set), or -1.
  int get_index(T key) const {
    KASSERT_TEXT(!(key == T()), "key != 0");
    return KHashSlots::findIndex(_keys, _states, _capacity, key);
  }

  bool contains(T key) const { return get_index(key) >= 0; }

  Iterator iterator() { return Iterator(this); }
};

#endif
