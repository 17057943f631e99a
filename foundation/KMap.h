#ifndef CVP_FOUNDATION_KMAP_H
#define CVP_FOUNDATION_KMAP_H

// KMap<K, V>: open-addressing hash map over prime capacities with double
// hashing and load factor 0.6 (storage in KHashTable.h, probing in
// KHashSlots.h). Keys and values are copied bitwise into flat arrays; the map
// never owns what pointer keys or values point to. A pointer from getPtr() is
// valid until the next growing put(), clear() or destruction.
//
// Not thread-safe: the owner serialises every access, iteration included.

#include "foundation/KHashTable.h"

template <typename K, typename V>
class KMap : public KHashTable<K, V> {
  using Base = KHashTable<K, V>;
  using Base::_capacity;
  using Base::_keys;
  using Base::_states;
  using Base::_values;

 public:
  static_assert(!std::is_empty<V>::value, "a map without values is a KSet");

  struct Entry {
    K key;
    V* value;
  };

  // Visits the FULL slots in ascending slot order (no key order).
  class EntryIterator {
   public:
    explicit EntryIterator(KMap* map) : myMap(map), mySlot(0) {}
    bool hasNext() {
      while (mySlot < myMap->_capacity && myMap->_states[mySlot] != KHashSlots::FULL) {
        mySlot++;
      }
      return mySlot < myMap->_capacity;
    }
    Entry next() {
      Entry entry = {myMap->_keys[mySlot], &myMap->_values[mySlot]};
      mySlot++;
      return entry;
    }

   private:
    KMap* myMap;
    int mySlot;
  };

  explicit KMap(int initial_capacity) : Base(initial_capacity) {}

  void put(K key, V value) { this->store(key, value); }

  V get(K key) const {
    int i = get_index(key);
    return i < 0 ? V() : _values[i];
  }

  V* getPtr(K key) {
    int i = get_index(key);
    return i < 0 ? nullptr : &_values[i];
  }

  bool containsKey(K key) const { return get_index(key) >= 0; }

  V remove(K key) {
    int i = get_index(key);
    if (i < 0) {
      return V();
    }
    V value = _values[i];
    this->removeSlot(i);
    return value;
  }

  int get_index(K key) const { return KHashSlots::findIndex(_keys, _states, _capacity, key); }

  EntryIterator iterator() { return EntryIterator(this); }
};

#endif
