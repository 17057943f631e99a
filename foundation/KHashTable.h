#ifndef CVP_FOUNDATION_KHASHTABLE_H
#define CVP_FOUNDATION_KHASHTABLE_H

// KHashTable<K, V>: the storage and bookkeeping shared by KMap<K, V> and
// KSet<K> (V = KHashNoValue, which has no value array): flat key, value and
// state arrays over a prime capacity, load factor 0.6, growth to the table
// prime for twice the capacity once the size passes the limit, a rebuild
// once the last FREE slot is taken (the probing of KHashSlots.h relies on a
// FREE slot): at the same capacity while at most half the limit is live,
// else at twice the capacity.
// Keys and values are copied bitwise; nothing that pointers point to is
// owned.
//
// Not thread-safe: the owner serialises every access, iteration included.

#include <type_traits>

#include "foundation/KAssert.h"
#include "foundation/KHashSlots.h"
#include "foundation/KMapHooks.h"
#include "foundation/PrimeFinder.h"

struct KHashNoValue {};

template <typename K, typename V>
class KHashTable {
 public:
  KHashTable(const KHashTable&) = delete;
  KHashTable& operator=(const KHashTable&) = delete;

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
        if (kHasValues) _values[index] = oldValues[i];
        _states[index] = KHashSlots::FULL;
      }
    }
    delete[] oldKeys;
    delete[] oldValues;
    delete[] oldStates;
  }

  int size() const { return _size; }
  bool empty() const { return _size == 0; }
  int capacity() const { return _capacity; }
  int freeSlots() const { return _free; }
  int maxSize() const { return _maxSize; }
  char slotState(int slot) const { return _states[slot]; }
  const K& slotKey(int slot) const { return _keys[slot]; }

 protected:
  static constexpr bool kHasValues = !std::is_empty<V>::value;

  explicit KHashTable(int initial_capacity) {
    KASSERT(initial_capacity > 0);
    _initialCapacity = initial_capacity;
    init();
  }

  ~KHashTable() { freeArrays(); }

  // Stores key (and value): over the entry of an equal key, or in a new
  // slot, growing the table when the new entry reaches a limit.
  void store(K key, const V& value) {
    int i = insertion_index(key);
    if (i < 0) {
      i = ~i;
      KASSERT(i >= 0 && i < _capacity);
      _keys[i] = key;
      if (kHasValues) _values[i] = value;
      return;
    }
    KASSERT(i >= 0 && i < _capacity);
    char oldState = _states[i];
    _keys[i] = key;
    if (kHasValues) _values[i] = value;
    _states[i] = KHashSlots::FULL;
    if (oldState == KHashSlots::FREE) {
      _free--;
    }
    _size++;
    if (_size > _maxSize) {
      rehash(KHashSlots::grownCapacity(_capacity));
      computeMaxSize();
    } else if (_free == 0) {
      // Every slot is FULL or REMOVED. With few keys live it is the REMOVED
      // ones that fill the table (keys come and go, like the live threads):
      // rebuilt at its capacity it has room again, where doubling would
      // grow it with every key that ever passed through.
      rehash(_size <= _maxSize / 2 ? _capacity : KHashSlots::grownCapacity(_capacity));
      computeMaxSize();
    }
  }

  // Empties the FULL slot i.
  void removeSlot(int i) {
    _size--;
    _states[i] = KHashSlots::REMOVED;
    _keys[i] = K();
  }

  // Empties the table in place, keeping the grown capacity.
  void clearInPlace() {
    _size = 0;
    computeMaxSize();
    for (int i = 0; i < _capacity; i++) {
      _states[i] = KHashSlots::FREE;
    }
  }

  void computeMaxSize() {
    _maxSize = KHashSlots::maxSizeFor(_capacity, _loadFactor);
    _free = _capacity - _size;
  }

  void allocateArrays(int capacity) {
    _keys = new K[capacity];
    _values = kHasValues ? new V[capacity] : nullptr;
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
  V* _values;  // null without values
  char* _states;
  double _loadFactor;
  int _size;
  int _free;
  int _maxSize;
};

#endif
