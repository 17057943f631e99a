#ifndef CVP_FRONTEND_REACHABILITY_H
#define CVP_FRONTEND_REACHABILITY_H

// Reachability questions on an object storage's forward references, with
// bit sets in the layout of Dominators.h (the callers copy them in from
// Java and back). Inclusion bits play no part here. Every object index
// handed in is valid (checked by the natives); marking allocates nothing
// but its stack, which lives on the heap (std::bad_alloc when it cannot
// grow, or in the file-backed form when a page cannot be mapped).

#include <cstdint>
#include <vector>

template <typename Form>
class BasicObjectStorage;

template <typename Form>
class Reachability {
 public:
  explicit Reachability(const BasicObjectStorage<Form>& storage) : myStorage(storage) {}

  // Marks object and all it reaches without crossing marked objects. The
  // object itself must be unmarked.
  void markReachable(int object, uint32_t* bits);

  // Sum of the shallow sizes of the marked objects 1 .. count - 1.
  int64_t sumShallowSizes(const uint32_t* bits) const;

  // The retained set of S into result (words words): S, and every object
  // passing the filter that the roots reach only through S. S is setBits
  // (when non-null, words long) or setList[0 .. setCount). Roots that are
  // marked already are skipped.
  void retainedSet(const uint32_t* setBits, const int* setList, int setCount, const int* roots, int rootCount,
                   const uint32_t* filterBits, uint32_t* result, int64_t words);

 private:
  // The inversion that turns the marking into the retained set; also run
  // after a failed marking, so the caller gets a (partial) answer.
  static void finishRetainedSet(const uint32_t* setBits, const int* setList, int setCount, uint32_t* result,
                                int64_t words);

  const BasicObjectStorage<Form>& myStorage;
  std::vector<int> myStack;
};

#endif
