#ifndef CVP_SNAPSHOT_HEAPDUMPFACTS_H
#define CVP_SNAPSHOT_HEAPDUMPFACTS_H

// What a heap dump keeps of each object between the walk that meets it and
// the records and walks that come later, in 8 bytes per object index:
//
//   bit 63       an array
//   bit 62       a primitive array
//   bit 61       it has a piece of primitive data
//   bit 60       it was recorded at allocation (its allocation record
//                follows its own record)
//   bits 59-29   the array's length
//   bits 28-0    its kind + 1, or 0: no walk described it (a class object,
//                a filler, an object whose class has no description)
//
// A kind is a class (its ordinal among the dump's class descriptions), a
// generation and a size: few per class, since every instance of a class
// has one size and most objects of a dump share one or two generations, so
// a table of kinds costs far less than these three per object would.
// Arrays' sizes follow their lengths; they get a kind per size met.
//
// The facts grow in blocks as the walk numbers objects (the count is not
// known before); nothing moves once stored. One per dump, on the dump's
// thread; no lock.

#include <cstdint>
#include <memory>
#include <vector>

class ObjectFacts {
 public:
  static constexpr uint64_t kArray = 1ULL << 63;
  static constexpr uint64_t kPrimitiveArray = 1ULL << 62;
  static constexpr uint64_t kPiece = 1ULL << 61;
  static constexpr uint64_t kAllocated = 1ULL << 60;
  static constexpr int kLengthShift = 29;
  static constexpr uint64_t kLengthMask = (1ULL << 31) - 1;
  static constexpr uint64_t kKindMask = (1ULL << kLengthShift) - 1;

  struct Kind {
    int classOrdinal;
    int generation;
    int64_t size;
  };

  ObjectFacts() = default;
  ObjectFacts(const ObjectFacts&) = delete;
  ObjectFacts& operator=(const ObjectFacts&) = delete;

  // Room for the facts up to index; false when memory ran out.
  bool reserve(int index);
  // 0 for an index never stored.
  uint64_t get(int index) const {
    size_t block = (size_t)index >> kBlockShift;
    return block < myBlocks.size() ? myBlocks[block][(size_t)index & kBlockMask] : 0;
  }
  // index must be reserved.
  void set(int index, uint64_t fact) { myBlocks[(size_t)index >> kBlockShift][(size_t)index & kBlockMask] = fact; }
  void addBits(int index, uint64_t bits) {
    myBlocks[(size_t)index >> kBlockShift][(size_t)index & kBlockMask] |= bits;
  }

  // The kind + 1 of (class, generation, size), made when new; 0 when no
  // more kinds fit the facts or memory ran out.
  int kindOf(int classOrdinal, int generation, int64_t size);
  const Kind& kind(int kindPlusOne) const { return myKinds[(size_t)kindPlusOne - 1]; }
  int kindCount() const { return (int)myKinds.size(); }

  static uint64_t instanceFact(int kindPlusOne) { return (uint64_t)kindPlusOne; }
  static uint64_t arrayFact(int kindPlusOne, int length, bool primitive) {
    return kArray | (primitive ? kPrimitiveArray : 0) | ((uint64_t)(uint32_t)length << kLengthShift) |
           (uint64_t)kindPlusOne;
  }
  static int kindOfFact(uint64_t fact) { return (int)(fact & kKindMask); }
  static int lengthOfFact(uint64_t fact) { return (int)((fact >> kLengthShift) & kLengthMask); }

 private:
  // Blocks of 64 Ki facts: at most half a MiB unused at the end.
  static constexpr int kBlockShift = 16;
  static constexpr size_t kBlockMask = (1u << kBlockShift) - 1;

  int findKind(int classOrdinal, int generation, int64_t size) const;
  bool growTable();

  std::vector<std::unique_ptr<uint64_t[]>> myBlocks;
  std::vector<Kind> myKinds;
  // Open addressing over the kinds: slot -> kind + 1, 0 for free.
  std::vector<int> mySlots;
  // The kind + 1 last used by each class: the next object of a class
  // almost always has it too.
  std::vector<int> myLastKindOfClass;
};

#endif
