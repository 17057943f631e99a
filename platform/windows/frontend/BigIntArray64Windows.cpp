// Windows form of the zeroed blocks of the front end's in-memory int arrays
// (see frontend/BigIntArray64.h).

#include <windows.h>

#include <cstdint>

#include "frontend/BigIntArray64.h"

void* mapZeroedInts(int64_t count) {
  // Committed pages are zero when first touched. No large pages: they need
  // a privilege a user account rarely holds, and are never paged out.
  const uint64_t bytes = static_cast<uint64_t>(count > 0 ? count : 1) * sizeof(int);
  if (bytes > SIZE_MAX) {
    return nullptr;  // beyond a 32-bit address space
  }
  return VirtualAlloc(nullptr, static_cast<SIZE_T>(bytes), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmapZeroedInts(void* block, int64_t) {
  if (block == nullptr) return;
  VirtualFree(block, 0, MEM_RELEASE);  // the whole reservation, whatever its size
}
