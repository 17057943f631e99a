// The registry of native objects held by the front end: an object handed
// over is never lost, whichever allocation of the registry fails. A binary
// of its own, because it replaces the global operator new to make the n-th
// allocation fail.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "frontend/NativeObjectHandles.h"

namespace {

// Allocations left before the one that fails; -1: none fails.
thread_local int ourAllocationsBeforeFailure = -1;

}  // namespace

void* operator new(size_t size) {
  if (ourAllocationsBeforeFailure == 0) {
    ourAllocationsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  if (ourAllocationsBeforeFailure > 0) ourAllocationsBeforeFailure--;
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

struct Counted {
  explicit Counted(int* destroyed) : myDestroyed(destroyed) {}
  ~Counted() { (*myDestroyed)++; }
  int* myDestroyed;
};

// The first allocation of add is the registry's entry, the next ones its
// map's node and buckets: when one fails, add throws and the object is
// freed; when none does, the object is registered and alive.
TEST(NativeObjectHandles, AFailedAdditionFreesTheObject) {
  for (int failing = 0; failing < 4; failing++) {
    SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
    NativeObjectHandles<Counted> handles(1LL << 40);
    int destroyed = 0;
    auto* object = new Counted(&destroyed);
    ourAllocationsBeforeFailure = failing;
    bool thrown = false;
    jlong handle = 0;
    try {
      handle = handles.add(object);
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
    bool noneFailed = ourAllocationsBeforeFailure != -1;
    ourAllocationsBeforeFailure = -1;
    if (failing == 0) {
      EXPECT_TRUE(thrown) << "the entry is the first allocation";
    }
    if (thrown) {
      EXPECT_EQ(1, destroyed) << "the object is freed, not lost";
      EXPECT_TRUE(handles.use(1LL << 40) == nullptr) << "and not registered";
    } else {
      EXPECT_TRUE(noneFailed);
      EXPECT_EQ(0, destroyed);
      EXPECT_EQ(object, handles.use(handle).get());
      EXPECT_TRUE(handles.remove(handle));
      EXPECT_EQ(1, destroyed);
    }
    // The registry works on: the next object is added and removed.
    int destroyedNext = 0;
    jlong next = handles.add(new Counted(&destroyedNext));
    EXPECT_TRUE(handles.remove(next));
    EXPECT_EQ(1, destroyedNext);
  }
}

}  // namespace
