#ifndef CVP_FOUNDATION_PRIMEFINDER_H
#define CVP_FOUNDATION_PRIMEFINDER_H

// The fixed table of prime capacities of KMap and KSet. Capacities are taken
// from the table by binary search, so no primality test ever runs, and a
// prime capacity lets the double-hashing step reach every slot.
class PrimeFinder {
 public:
  static const int PRIME_CAPACITIES_COUNT = 245;
  static const int LARGEST_PRIME = 2147483647;
  static const int PRIME_CAPACITIES[PRIME_CAPACITIES_COUNT];

  // Index of value in PRIME_CAPACITIES, or -(insertion point + 1).
  static int binary_search(int value);

  // The capacity chosen for a requested size: the request itself when it is
  // a table prime, else the smallest table entry above it (3 for r <= 3).
  static int capacityFor(int request);
};

#endif
