/*
 * Checks reference runs for overlap in two passes. The first rejects any run outside the
 * handed-out slots and notes whether the nonempty runs are ascending and disjoint. Only when they
 * are not, the second marks every slot in a bitmap with one bit per slot.
 */
#include "frontend/RefTable.h"

#include <cstdint>
#include <vector>

template <typename Form>
bool BasicRefTable<Form>::findOverlap(int* op_object, int* op_slot) const {
  int64_t end = 0;
  bool ordered = true;
  for (int o = 0; o < myObjectSlots; o++) {
    const int64_t start = getStart(o);
    const int64_t count = getRefCount(o);
    if (count == 0) continue;
    if (start < 0 || count < 0 || start + count > myNextFreeSlot) {
      *op_object = o;
      *op_slot = static_cast<int>(start < 0 || start >= myNextFreeSlot ? start : myNextFreeSlot);
      return true;
    }
    // For runs [0,3) then [2,5), the start 2 is below end 3, so the bitmap pass runs.
    ordered = ordered && start >= end;
    end = start + count;
  }
  if (ordered) return false;
  std::vector<uint64_t> taken((static_cast<size_t>(myNextFreeSlot) + 63) / 64, 0);
  for (int o = 0; o < myObjectSlots; o++) {
    const int64_t start = getStart(o);
    const int64_t stop = start + getRefCount(o);
    for (int64_t slot = start; slot < stop; slot++) {
      uint64_t& word = taken[static_cast<size_t>(slot >> 6)];
      const uint64_t bit = uint64_t(1) << (slot & 63);
      if ((word & bit) != 0) {
        *op_object = o;
        *op_slot = static_cast<int>(slot);
        return true;
      }
      word |= bit;
    }
  }
  return false;
}

template class BasicRefTable<PagedStorageForm>;
template class BasicRefTable<FileBackedStorageForm>;
