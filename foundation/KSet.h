#ifndef CVP_FOUNDATION_KSET_H
#define CVP_FOUNDATION_KSET_H

// KSet<T>: KMap without the value column (same probing, capacities and load
// factor, see KHashSlots.h). The zero key (0, null) cannot be looked up or
// removed: it is asserted. Never owns what pointer keys point to.
//
// Not thread-safe: the owner serialises every access, iteration included.

#include "foundation/KAssert.h"
#include "foundation/KHashSlots.h"
#include "foundation/KMapHooks.h"
#include "foundation/PrimeFinder.h"

template <typename T>
class KSet {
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

  explicit KSet(int initial_capacity) {
    KASSERT(initial_capacity > 0);
    _initialCapacity = initial_capacity;
    init();
  }

  ~KSet() { freeArrays(); }

  KSet(const KSet&) = delete;
  KSet& operator=(const KSet&) = delete;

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

  // Empties the set in place, keeping the grown capacity.
  void clear0() {
    _size = 0;
    computeMaxSize();
    for (int i = 0; i < _capacity; i++) {
      _states[i] = KHashSlots::FREE;
    }
  }

  // An equal key already present is replaced by the one passed.
  void add(T key) {
    int i = insertion_index(key);
    if (i < 0) {
      i = ~i;
      KASSERT(i >= 0 && i < _capacity);
      _keys[i] = key;
      return;
    }
    KASSERT(i >= 0 && i < _capacity);
    char oldState = _states[i];
    _keys[i] = key;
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

  void remove(T key) {
    KASSERT_TEXT(!(key == T()), "key != 0");
    int i = KHashSlots::findIndex(_keys, _states, _capacity, key);
    if (i < 0) {
      return;
    }
    _size--;
    _states[i] = KHashSlots::REMOVED;
    _keys[i] = T();
  }

  // Slot of the key (>= 0 means the key is in the set), or -1.
  int get_index(T key) const {
    KASSERT_TEXT(!(key == T()), "key != 0");
    return KHashSlots::findIndex(_keys, _states, _capacity, key);
  }

  bool contains(T key) const { return get_index(key) >= 0; }

  int insertion_index(T key) const { return KHashSlots::insertionIndex(_keys, _states, _capacity, key); }

  void rehash(int newCapacity) {
    int oldCapacity = _capacity;
    T* oldKeys = _keys;
    char* oldStates = _states;
    _capacity = newCapacity;
    allocateArrays(newCapacity);
    for (int i = oldCapacity - 1; i >= 0; i--) {
      if (oldStates[i] == KHashSlots::FULL) {
        int index = insertion_index(oldKeys[i]);
        KASSERT(index >= 0 && index < _capacity);
        _keys[index] = oldKeys[i];
        _states[index] = KHashSlots::FULL;
      }
    }
    delete[] oldKeys;
    delete[] oldStates;
  }

  Iterator iterator() { return Iterator(this); }

  int size() const { return _size; }
  bool empty() const { return _size == 0; }
  int capacity() const { return _capacity; }
  int freeSlots() const { return _free; }
  int maxSize() const { return _maxSize; }
  char slotState(int slot) const { return _states[slot]; }
  const T& slotKey(int slot) const { return _keys[slot]; }

 private:
  void computeMaxSize() {
    _maxSize = KHashSlots::maxSizeFor(_capacity, _loadFactor);
    _free = _capacity - _size;
  }

  void allocateArrays(int capacity) {
    _keys = new T[capacity];
    _states = new char[capacity];
    for (int i = 0; i < capacity; i++) {
      _states[i] = KHashSlots::FREE;
    }
  }

  void freeArrays() {
    delete[] _keys;
    delete[] _states;
    _keys = nullptr;
    _states = nullptr;
  }

  int _initialCapacity;
  int _capacity;
  T* _keys;
  char* _states;
  int _size;
  int _free;
  int _maxSize;
  double _loadFactor;
};

#endif
