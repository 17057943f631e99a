// The program's operator new and delete (see AllocationCap.h). In a file of
// their own, so that no caller sees the free() behind a delete.

#include "AllocationCap.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> ourCap(0);  // 0: none

}  // namespace

AllocationCap::AllocationCap(size_t bytes) { ourCap.store(bytes); }
AllocationCap::~AllocationCap() { ourCap.store(0); }

void* operator new(size_t size) {
  const size_t cap = ourCap.load(std::memory_order_relaxed);
  if (cap != 0 && size > cap) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
