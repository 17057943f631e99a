/*
 * Answers reachability questions with an explicit stack over the storage's forward references.
 * retainedSet seeds result with blockers, marks from the roots through markReachable, then inverts
 * the marks through finishRetainedSet. myStack is shared by every marking.
 */
#include "frontend/Reachability.h"

#include "frontend/Dominators.h"
#include "frontend/ObjectStorage.h"

template <typename Form>
void Reachability<Form>::markReachable(int object, uint32_t* bits) {
  const auto& refs = myStorage.refTable();
  myStack.clear();
  myStack.push_back(object);
  while (!myStack.empty()) {
    int x = myStack.back();
    myStack.pop_back();
    if (isBitSet(bits, x)) continue;
    setBit(bits, x);
    // A target may be pushed twice before it is marked; the check at pop
    // time skips the repeat.
    refs.forEachRef(x, [this, bits](int t) {
      // Null targets (0) are never pushed.
      if (t != 0 && !isBitSet(bits, t)) myStack.push_back(t);
    });
  }
}

template <typename Form>
int64_t Reachability<Form>::sumShallowSizes(const uint32_t* bits) const {
  const auto& sizes = myStorage.column(HeapArrayKinds::kShallowSizes);
  int64_t sum = 0;
  for (int o = myStorage.getObjectCount() - 1; o >= 1; o--) {
    if (isBitSet(bits, o)) sum += sizes.get(o);
  }
  return sum;
}

template <typename Form>
void Reachability<Form>::retainedSet(const uint32_t* setBits, const int* setList, int setCount, const int* roots,
                                     int rootCount, const uint32_t* filterBits, uint32_t* result, int64_t words) {
  // Objects outside the filter and the set itself block the marking from
  // the roots; what stays unmarked, plus the set, is retained.
  for (int64_t k = 0; k < words; k++) result[k] = ~filterBits[k];
  result[0] &= ~1u;
  if (setBits != nullptr) {
    for (int64_t k = 0; k < words; k++) result[k] |= setBits[k];
  } else {
    for (int j = 0; j < setCount; j++) setBit(result, setList[j]);
  }
  try {
    for (int i = 0; i < rootCount; i++) {
      // A root inside the set or outside the filter is already marked, so it starts no walk.
      if (!isBitSet(result, roots[i])) markReachable(roots[i], result);
    }
  } catch (...) {
    // A failed marking is still inverted before the exception propagates.
    finishRetainedSet(setBits, setList, setCount, result, words);
    throw;
  }
  finishRetainedSet(setBits, setList, setCount, result, words);
}

template <typename Form>
void Reachability<Form>::finishRetainedSet(const uint32_t* setBits, const int* setList, int setCount,
                                           uint32_t* result, int64_t words) {
  if (setBits != nullptr) {
    // An unmarked object inverts to 1 and is retained, and a reached one inverts to 0; set
    // members, marked as blockers, come back through the OR.
    for (int64_t k = 0; k < words; k++) result[k] = ~result[k] | setBits[k];
  } else {
    for (int64_t k = 0; k < words; k++) result[k] = ~result[k];
    for (int j = 0; j < setCount; j++) setBit(result, setList[j]);
  }
  // Object 0 is never part of the answer, whatever the set or filter held.
  result[0] &= ~1u;
}

// Both forms are instantiated here, where the member definitions live.
template class Reachability<PagedStorageForm>;
template class Reachability<FileBackedStorageForm>;
