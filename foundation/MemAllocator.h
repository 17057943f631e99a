#ifndef CVP_FOUNDATION_MEMALLOCATOR_H
#define CVP_FOUNDATION_MEMALLOCATOR_H

// Page-aligned read-write mappings of file regions (the front end's big
// arrays and heap-snapshot columns).

class MemAllocator {
 public:
  // Maps size bytes of the file at offset. The mapping starts at the page
  // boundary below offset: *op_delta = offset mod page size and
  // *op_mappedSize = size + delta are written before the attempt. The byte at
  // offset is at the result + delta. Null on failure. Shared mappings write
  // through to the file; private ones do not.
  static void* map(long handle, long offset, long size, int* op_delta, long* op_mappedSize, bool shared);

  // Removes a mapping made by map (start address and mapped size).
  static void unmap(void* address, long size);
};

#endif
