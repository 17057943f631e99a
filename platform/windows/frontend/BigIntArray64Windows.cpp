// Windows form of the zeroed blocks of the front end's in-memory int arrays
// (see frontend/BigIntArray64.h).

#include <windows.h>

#include <cstdint>

#include "frontend/BigIntArray64.h"

void* mapZeroedInts(int64_t count) {
  // Committed pages are zero when first touched. No large pages: they need
  // a privilege a user account rarely holds, and are never paged out.
  const SIZE_T bytes = static_cast<SIZE_T>(count > 0 ? count : 1) * sizeof(int);
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmapZeroedInts(void* block, int64_t) {
  if (block == nullptr) return;
  VirtualFree(block, 0, MEM_RELEASE);  // the whole reservation, whatever its size
}
