#ifndef CVP_FOUNDATION_KVECTOR_H
#define CVP_FOUNDATION_KVECTOR_H

// KVector<T>: the library's growable array. Doubles when full, never shrinks,
// never owns what pointer elements point to (until deleteContent). Reads out
// of range are assertions; set() out of range ends the process through the
// log (kvectorSetAssertionFailed), because its call sites sit in the engines
// where a post-mortem needs the log line.
//
// KVectorSafe<T>: the same array for element types that own memory (KString):
// growth copies elements by assignment so each string takes its own copy.
//
// Not thread-safe: owners serialise access (mostly through ourLock).

#include <climits>
#include <cstring>
#include <type_traits>
#include <utility>

#include "foundation/KAssert.h"

// Ends the process: logs "index=.. size=.. debugCode=.." as an error. Defined
// with the log file (Logger.cpp).
[[noreturn]] void kvectorSetAssertionFailed(int index, int size, int debugCode);

template <typename T>
class KVector {
 public:
  explicit KVector(int initialCapacity) : mySize(0), myCapacity(initialCapacity), myData(nullptr) {
    KASSERT(initialCapacity > 0);
    myData = new T[initialCapacity];
  }

  KVector(const T* values, int count) : mySize(count), myCapacity(count), myData(nullptr) {
    KASSERT(count > 0);
    myData = new T[count];
    copyPlain(values, myData, count);
  }

  // Copies are deep: the new vector owns its own array with copies of the
  // elements (by assignment, which is right for every element type).
  KVector(const KVector& other) : mySize(other.mySize), myCapacity(other.myCapacity), myData(nullptr) {
    myData = new T[myCapacity];
    for (int i = 0; i < mySize; i++) {
      myData[i] = other.myData[i];
    }
  }

  KVector& operator=(const KVector& other) {
    if (this != &other) {
      T* data = new T[other.myCapacity];
      for (int i = 0; i < other.mySize; i++) {
        data[i] = other.myData[i];
      }
      delete[] myData;
      myData = data;
      mySize = other.mySize;
      myCapacity = other.myCapacity;
    }
    return *this;
  }

  virtual ~KVector() { delete[] myData; }

  void add(T value) {
    if (mySize == myCapacity) {
      grow();
    }
    myData[mySize] = std::move(value);
    mySize++;
  }

  T& get(int index) {
    KASSERT(index >= 0);
    KASSERT(index < mySize);
    return myData[index];
  }

  const T& get(int index) const {
    KASSERT(index >= 0);
    KASSERT(index < mySize);
    return myData[index];
  }

  void set(int index, T value, int debugCode) {
    if (index < 0 || index >= mySize) {
      kvectorSetAssertionFailed(index, mySize, debugCode);
    }
    myData[index] = std::move(value);
  }

  T removeLast() {
    KASSERT(mySize > 0);
    mySize--;
    return myData[mySize];
  }

  T& getLast() {
    KASSERT(mySize > 0);
    return myData[mySize - 1];
  }

  const T& getLast() const {
    KASSERT(mySize > 0);
    return myData[mySize - 1];
  }

  void removeRange(int fromIndex, int toIndex) {
    KASSERT(toIndex >= 0);
    KASSERT(toIndex <= mySize);
    KASSERT(fromIndex >= 0);
    KASSERT(fromIndex <= toIndex);
    int to = fromIndex;
    for (int from = toIndex; from < mySize; from++, to++) {
      myData[to] = myData[from];
    }
    mySize -= toIndex - fromIndex;
  }

  int find(const T& value) const {
    for (int i = 0; i < mySize; i++) {
      if (myData[i] == value) {
        return i;
      }
    }
    return -1;
  }

  void reverse() {
    for (int i = 0; i < mySize / 2; i++) {
      std::swap(myData[i], myData[mySize - 1 - i]);
    }
  }

  // Deletes the objects that the (pointer) elements point to; null elements
  // are skipped. The array and its capacity stay.
  void deleteContent() {
    static_assert(std::is_pointer<T>::value, "deleteContent needs pointer elements");
    for (int i = 0; i < mySize; i++) {
      delete myData[i];
    }
    mySize = 0;
  }

  // Forgets the elements (count back to 0) without touching them.
  void clear() { mySize = 0; }

  int size() const { return mySize; }
  int capacity() const { return myCapacity; }
  bool empty() const { return mySize == 0; }
  T* data() { return myData; }
  const T* data() const { return myData; }

  T& operator[](int index) { return get(index); }
  const T& operator[](int index) const { return get(index); }

  bool operator!=(const KVector& other) const {
    if (this == &other) {
      return false;
    }
    if (mySize != other.mySize) {
      return true;
    }
    for (int i = 0; i < mySize; i++) {
      if (!(myData[i] == other.myData[i])) {
        return true;
      }
    }
    return false;
  }

 protected:
  // Moves count elements to a freshly allocated array on growth.
  virtual void copyValues(const T* source, T* destination, int count) {
    copyPlain(source, destination, count);
  }

  int mySize;
  int myCapacity;
  T* myData;

 private:
  static void copyPlain(const T* source, T* destination, int count) {
    if constexpr (std::is_trivially_copyable<T>::value) {
      if (count > 0) {
        std::memcpy(static_cast<void*>(destination), source, sizeof(T) * static_cast<size_t>(count));
      }
    } else {
      // A bytewise copy of an owning type would leave two objects sharing
      // one buffer and free it twice; assign instead.
      for (int i = 0; i < count; i++) {
        destination[i] = source[i];
      }
    }
  }

  void grow() {
    // Doubling past the int range cannot be represented; no caller comes
    // near it (2^30 elements), so it is a broken invariant.
    KASSERT(myCapacity <= INT_MAX / 2);
    int newCapacity = myCapacity * 2;
    T* newData = new T[newCapacity];
    copyValues(myData, newData, mySize);
    delete[] myData;
    myData = newData;
    myCapacity = newCapacity;
  }
};

template <typename T>
class KVectorSafe : public KVector<T> {
 public:
  explicit KVectorSafe(int initialCapacity) : KVector<T>(initialCapacity) {}

 protected:
  void copyValues(const T* source, T* destination, int count) override {
    for (int i = 0; i < count; i++) {
      destination[i] = source[i];
    }
  }
};

#endif
