#ifndef CVP_FOUNDATION_KMAP_H
#define CVP_FOUNDATION_KMAP_H

// KMap<K, V>: open-addressing hash map over prime capacities with double
// hashing and load factor 0.6 (see KHashSlots.h for the probing). Keys and
// values are copied bitwise into flat arrays; the map never owns what
// pointer keys or values point to. A pointer from getPtr() is valid until the
// next growing put(), clear() or destruction.
//
// Not thread-safe: the owner serialises every access, iteration included.

#include "foundation/KAssert.h"
#include "foundation/KHashSlots.h"
#include "foundation/KMapHooks.h"
#include "foundation/PrimeFinder.h"

template <typename K, typename V>
class KMap {
 public:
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

  explicit KMap(int initial_capacity) {
    KASSERT(initial_capacity > 0);
    _initialCapacity = initial_capacity;
    init();
  }

  ~KMap() { freeArrays(); }

  KMap(const KMap&) = delete;
  KMap& operator=(const KMap&) = delete;

  // Makes fresh arrays at the capacity chosen for the initial capacity;
  // does not free the old ones (clear() does).
  void init() {
    _loadFactor = static_cast<double>(0.6f);
    _size = 0;
    _capacity = PrimeFinder::capacityFor(_initialCapacity);
    KASSERT(_capacity > 0);
    computeMaxSize();
    allocateArrays(_capacity);
  }

  void clear() {
    freeArrays();
    init();
  }

  void put(K key, V value) {
    int i = insertion_index(key);
    if (i < 0) {
      i = ~i;
      KASSERT(i >= 0 && i < _capacity);
      _keys[i] = key;
      _values[i] = value;
      return;
    }
    KASSERT(i >= 0 && i < _capacity);
    char oldState = _states[i];
    _keys[i] = key;
    _values[i] = value;
    _states[i] = KHashSlots::FULL;
    if (oldState == KHashSlots::FREE) {
      _free--;
    }
    _size++;
    if (_size > _maxSize || _free == 0) {
      rehash(KHashSlots::grownCapacity(_capacity));
      computeMaxSize();
    }
  }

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
    _size--;
    _states[i] = KHashSlots::REMOVED;
    _keys[i] = K();
    return value;
  }

  int get_index(K key) const { return KHashSlots::findIndex(_keys, _states, _capacity, key); }

  int insertion_index(K key) const { return KHashSlots::insertionIndex(_keys, _states, _capacity, key); }

  // Rebuilds the arrays at newCapacity; no REMOVED slot survives. _maxSize
  // and _free are left to the caller.
  void rehash(int newCapacity) {
    int oldCapacity = _capacity;
    K* oldKeys = _keys;
    V* oldValues = _values;
    char* oldStates = _states;
    _capacity = newCapacity;
    allocateArrays(newCapacity);
    for (int i = oldCapacity - 1; i >= 0; i--) {
      if (oldStates[i] == KHashSlots::FULL) {
        int index = insertion_index(oldKeys[i]);
        KASSERT(index >= 0 && index < _capacity);
        _keys[index] = oldKeys[i];
        _values[index] = oldValues[i];
        _states[index] = KHashSlots::FULL;
      }
    }
    delete[] oldKeys;
    delete[] oldValues;
    delete[] oldStates;
  }

  EntryIterator iterator() { return EntryIterator(this); }

  int size() const { return _size; }
  bool empty() const { return _size == 0; }
  int capacity() const { return _capacity; }
  int freeSlots() const { return _free; }
  int maxSize() const { return _maxSize; }
  char slotState(int slot) const { return _states[slot]; }
  const K& slotKey(int slot) const { return _keys[slot]; }

 private:
  void computeMaxSize() {
    _maxSize = KHashSlots::maxSizeFor(_capacity, _loadFactor);
    _free = _capacity - _size;
  }

  void allocateArrays(int capacity) {
    _keys = new K[capacity];
    _values = new V[capacity];
    _states = new char[capacity];
    for (int i = 0; i < capacity; i++) {
      _states[i] = KHashSlots::FREE;
    }
  }

  void freeArrays() {
    delete[] _keys;
    delete[] _values;
    delete[] _states;
    _keys = nullptr;
    _values = nullptr;
    _states = nullptr;
  }

  int _initialCapacity;
  int _capacity;
  K* _keys;
  V* _values;
  char* _states;
  double _loadFactor;
  int _size;
  int _free;
  int _maxSize;
};

#endif
