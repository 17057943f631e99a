/*
 * Stores the appended ids in one array sized once for the chosen form, sorts them in place, and
 * answers lookups with a binary search that returns 1-based positions. Because of this, appending,
 * sorting and looking up must happen in that order.
 */
#include "frontend/OIDProcessor.h"

#include <algorithm>

namespace {

// Returns the match's position plus one, so 0 can mean absent. For example, ids {3, 7, 9} with key
// 7 give 2, and key 8 gives 0. When an id appears twice, either position may come back.
template <typename T>
int binarySearch(const T* ids, int count, T key) {
  int lo = 0;
  int hi = count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (ids[mid] < key) {
      lo = mid + 1;
    } else if (ids[mid] > key) {
      hi = mid - 1;
    } else {
      return mid + 1;
    }
  }
  return 0;
}

}  // namespace

OIDProcessor::OIDProcessor(bool wide, int capacity) : myCapacity(capacity), myCount(0) {
  size_t slots = capacity > 0 ? static_cast<size_t>(capacity) : 1;
  if (wide) {
    myWideIds.reset(new int64_t[slots]);
  } else {
    myNarrowIds.reset(new int32_t[slots]);
  }
}

void OIDProcessor::processOID(int64_t oid) {
  if (myWideIds) {
    // There is no bound check here: callers check hasRoomFor before they append.
    myWideIds[myCount++] = oid;
  } else {
    // The narrow form keeps the low 32 bits read as a signed value. For example, 0x100000005 is
    // stored as 5 and 0xFFFFFFFF as -1, so ids that differ only above bit 31 compare equal.
    myNarrowIds[myCount++] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(oid)));
  }
}

void OIDProcessor::processOIDs(const int64_t* oids, int count) {
  for (int i = 0; i < count; i++) processOID(oids[i]);
}

void OIDProcessor::convertOIDsToIndices() {
  if (myWideIds) {
    std::sort(myWideIds.get(), myWideIds.get() + myCount);
  } else {
    std::sort(myNarrowIds.get(), myNarrowIds.get() + myCount);
  }
}

int OIDProcessor::getIndex(int64_t oid) const {
  if (myWideIds) return binarySearch<int64_t>(myWideIds.get(), myCount, oid);
  return binarySearch<int32_t>(myNarrowIds.get(), myCount,
                               static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(oid))));
}
