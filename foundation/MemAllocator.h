#ifndef CVP_FOUNDATION_MEMALLOCATOR_H
#define CVP_FOUNDATION_MEMALLOCATOR_H

// Page-aligned read-write mappings of file regions (the front end's big
// arrays and heap-snapshot columns). The handle is a file descriptor on every
// platform (on Windows one of the C run-time, whose system handle the Windows
// form maps); offsets and sizes are 64-bit on every platform.

#include <cstdint>

class MemAllocator {
 public:
  // Maps size bytes of the file at offset. The mapping starts at the page
  // boundary (on Windows the allocation-granularity boundary) below offset: *op_delta = offset mod page size and
  // *op_mappedSize = size + delta are written before the attempt. The byte at
  // offset is at the result + delta. Null on failure. Shared mappings write
  // through to the file; private ones do not.
  static void* map(long handle, int64_t offset, int64_t size, int* op_delta, int64_t* op_mappedSize, bool shared);

  // Removes a mapping made by map (start address and mapped size).
  static void unmap(void* address, int64_t size);
};

#endif
