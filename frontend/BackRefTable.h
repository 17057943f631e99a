#ifndef CVP_FRONTEND_BACKREFTABLE_H
#define CVP_FRONTEND_BACKREFTABLE_H

// Who refers to each object: for object t, the referring objects in
// ascending order, once per referring slot. Built in one go, so the runs lie
// in object order and one offset per object (the run of t is
// [offset(t), offset(t + 1))) replaces the start and count pair of a
// RefTable: four bytes less per object while the dominators are computed.
// Lives only between its computation and the dominator run; never written
// to a file.

#include <cstdint>

#include "frontend/BigIntArray64.h"

class BackRefTable {
 public:
  explicit BackRefTable(int objectSlots)
      : myOffsets(KString("brt-o"), int64_t(objectSlots) + 1), mySources(KString("brt-r"), 0) {}
  BackRefTable(const BackRefTable&) = delete;
  BackRefTable& operator=(const BackRefTable&) = delete;

  int getRefCount(int object) const { return myOffsets.get(object + 1) - myOffsets.get(object); }

  template <typename Visit>
  void forEachRef(int object, Visit visit) const {
    forEachInRun(mySources, myOffsets.get(object), myOffsets.get(object + 1), visit);
  }

  BigIntArray64Presized& offsets() { return myOffsets; }
  BigIntArray64& sources() { return mySources; }

 private:
  BigIntArray64Presized myOffsets;
  BigIntArray64 mySources;
};

#endif
