#include "foundation/KHashSlots.h"

#include <climits>

#include "foundation/PrimeFinder.h"

int KHashSlots::grownCapacity(int capacity) {
  // A table already at the largest prime cannot grow; reaching it takes more
  // than a billion entries, far past any table of the agent.
  KASSERT(capacity < PrimeFinder::LARGEST_PRIME);
  int request = capacity > INT_MAX / 2 ? INT_MAX : capacity * 2;
  return PrimeFinder::capacityFor(request);
}
