/*
 * Linux form of MemAllocator: map widens the requested region down to a page boundary and maps it
 * with mmap, and unmap releases that whole widened range.
 */
#include "foundation/MemAllocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include "foundation/KAssert.h"

void* MemAllocator::map(long handle, int64_t offset, int64_t size, int* op_delta, int64_t* op_mappedSize,
                        bool shared) {
  KASSERT(handle != -1);
  long pageSize = sysconf(_SC_PAGESIZE);
  // With 4096-byte pages, offset 10000 gives delta 1808, so mmap starts at file offset 8192 and
  // maps size + 1808 bytes.
  long delta = offset % pageSize;
  *op_delta = static_cast<int>(delta);
  *op_mappedSize = delta + size;
  void* address = mmap(nullptr, static_cast<size_t>(*op_mappedSize), PROT_READ | PROT_WRITE,
                       shared ? MAP_SHARED : MAP_PRIVATE, static_cast<int>(handle), offset - delta);
  return address == MAP_FAILED ? nullptr : address;
}

void MemAllocator::unmap(void* address, int64_t size) {
  KASSERT(address);
  int result = munmap(address, static_cast<size_t>(size));
  KASSERT_TEXT(result == 0, "result");
}
