#ifndef CVP_FOUNDATION_KMAPHOOKS_H
#define CVP_FOUNDATION_KMAPHOOKS_H

// Per-key-type hooks of KMap and KSet, chosen by overloading. Every key type
// a map or set is instantiated with needs both; record keys of other modules
// (ExceptionKey, MonitorKey, J2EEMethod*) declare theirs next to the type.
//
// Integer and pointer hashes are one multiplication by 663608941 (wrapping to
// 32 bits); the containers clear the sign bit themselves. Text hashes are the
// Java String hash over signed bytes, so they agree with stored snapshots.

#include <jni.h>

#include <cstdint>
#include <cstring>

static const uint32_t KMAP_HASH_MULTIPLIER = 663608941u;

inline int kmap_hashCode(int key) {
  return static_cast<int>(static_cast<uint32_t>(key) * KMAP_HASH_MULTIPLIER);
}
inline bool kmap_equal(int a, int b) { return a == b; }

// jlong (64-bit): the low 32 bits hash, all 64 bits compare.
inline int kmap_hashCode(long key) {
  return static_cast<int>(static_cast<uint32_t>(key) * KMAP_HASH_MULTIPLIER);
}
inline bool kmap_equal(long a, long b) { return a == b; }

inline int kmap_hashCode(long long key) {
  return static_cast<int>(static_cast<uint32_t>(key) * KMAP_HASH_MULTIPLIER);
}
inline bool kmap_equal(long long a, long long b) { return a == b; }

// Object pointers of every kind (ThreadInfo*, jmethodID, JNIEnv*): the
// address's low 32 bits hash, identity compares.
inline int kmap_hashCode(const void* key) {
  return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)) * KMAP_HASH_MULTIPLIER);
}
inline bool kmap_equal(const void* a, const void* b) { return a == b; }

// Texts (char* keys use this too): h = 31*h + c over signed bytes; 0 for null.
inline int kmap_hashCode(const char* key) {
  if (key == nullptr) {
    return 0;
  }
  uint32_t h = 0;
  for (const char* p = key; *p != 0; p++) {
    h = 31u * h + static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(*p)));
  }
  return static_cast<int>(h);
}
inline bool kmap_equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Key of the method registry: three string ids.
struct IntTriple {
  int myFirst;
  int mySecond;
  int myThird;

  IntTriple() : myFirst(0), mySecond(0), myThird(0) {}
  IntTriple(int first, int second, int third) : myFirst(first), mySecond(second), myThird(third) {}
  bool operator==(const IntTriple& other) const {
    return myFirst == other.myFirst && mySecond == other.mySecond && myThird == other.myThird;
  }
};

inline int kmap_hashCode(const IntTriple& key) {
  return static_cast<int>(static_cast<uint32_t>(key.myFirst) + static_cast<uint32_t>(key.mySecond) +
                          static_cast<uint32_t>(key.myThird));
}
inline bool kmap_equal(const IntTriple& a, const IntTriple& b) { return a == b; }

#endif
