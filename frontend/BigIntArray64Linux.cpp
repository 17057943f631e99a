// Linux form of the zeroed blocks of the front end's in-memory int arrays
// (see frontend/BigIntArray64.h).

#include <sys/mman.h>

#include <cstdint>

#include "frontend/BigIntArray64.h"

void* mapZeroedInts(int64_t count) {
  // Anonymous mappings come zeroed, page by page as they are touched. Huge
  // pages where the system grants them: the analyses jump around arrays of
  // hundreds of megabytes, and with 4 KiB pages most of those jumps also
  // miss the address translation cache.
  constexpr size_t kHuge = size_t(2) << 20;
  size_t bytes = static_cast<size_t>(count > 0 ? count : 1) * sizeof(int);
  if (bytes < kHuge) {
    void* small = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return small == MAP_FAILED ? nullptr : small;
  }
  size_t rounded = (bytes + kHuge - 1) & ~(kHuge - 1);
  void* raw = mmap(nullptr, rounded + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kHuge - 1) & ~(uintptr_t(kHuge) - 1);
  if (aligned > start) munmap(raw, aligned - start);
  uintptr_t end = start + rounded + kHuge;
  if (end > aligned + rounded) munmap(reinterpret_cast<void*>(aligned + rounded), end - (aligned + rounded));
  void* result = reinterpret_cast<void*>(aligned);
  madvise(result, rounded, MADV_HUGEPAGE);  // a refusal only costs speed
  return result;
}

void unmapZeroedInts(void* block, int64_t count) {
  if (block == nullptr) return;
  constexpr size_t kHuge = size_t(2) << 20;
  size_t bytes = static_cast<size_t>(count > 0 ? count : 1) * sizeof(int);
  if (bytes >= kHuge) bytes = (bytes + kHuge - 1) & ~(kHuge - 1);
  munmap(block, bytes);
}
