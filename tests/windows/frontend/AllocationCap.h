#ifndef CVP_TESTS_WINDOWS_FRONTEND_ALLOCATIONCAP_H
#define CVP_TESTS_WINDOWS_FRONTEND_ALLOCATIONCAP_H

// The allocations of the program this is linked into are the C library's,
// except that for the life of an AllocationCap a single request above its
// size fails (std::bad_alloc), as it does in a process whose address space
// is nearly used up. One cap at a time.

#include <cstddef>

class AllocationCap {
 public:
  explicit AllocationCap(size_t bytes);
  ~AllocationCap();
  AllocationCap(const AllocationCap&) = delete;
  AllocationCap& operator=(const AllocationCap&) = delete;
};

#endif
