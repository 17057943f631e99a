#ifndef CVP_FRONTEND_BACKREFTABLE_H
#define CVP_FRONTEND_BACKREFTABLE_H

// Who refers to each object: for object t, the referring objects in
// ascending order, once per referring slot. Built in one go, so the runs lie
// in object order and one offset per object (the run of t is
// [offset(t), offset(t + 1))) replaces the start and count pair of a
// RefTable: four bytes less per object while the dominators are computed.
// Lives only between its computation and the dominator run; never written
// to a file. The arrays take the storage form's shape (StorageForms.h).

#include <cstdint>
#include <memory>

#include "foundation/KString.h"

template <typename Form>
class BasicBackRefTable {
 public:
  using Column = typename Form::Column;
  using Fixed = typename Form::Fixed;

  explicit BasicBackRefTable(int objectSlots)
      : myOffsets(Form::makeFixed(KString("brt-o"), int64_t(objectSlots) + 1)),
        mySources(Form::makeColumn(KString("brt-r"), 0, 0)) {}
  BasicBackRefTable(const BasicBackRefTable&) = delete;
  BasicBackRefTable& operator=(const BasicBackRefTable&) = delete;

  int getRefCount(int object) const { return myOffsets->get(object + 1) - myOffsets->get(object); }

  // visit may use other arrays.
  template <typename Visit>
  void forEachRef(int object, Visit visit) const {
    forEachInRun(*mySources, myOffsets->get(object), myOffsets->get(object + 1), visit);
  }

  Fixed& offsets() { return *myOffsets; }
  Column& sources() { return *mySources; }

 private:
  std::unique_ptr<Fixed> myOffsets;
  std::unique_ptr<Column> mySources;
};

#endif
