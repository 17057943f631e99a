#ifndef CVP_FRONTEND_REFTABLE_H
#define CVP_FRONTEND_REFTABLE_H

// One direction of a heap snapshot's object graph: for every object a run
// of consecutive reference slots, each holding another object's number (0:
// null). Runs are reserved one after the other in the order of createRefs,
// so all slots form one dense sequence. Two arrays:
//   <base>-sc  start and count of each object's run, interleaved (fixed size)
//   <base>-r   the slots (a slot never written reads 0)
// Object numbers and slots are checked by the callers (the natives); here
// they are invariants. The arrays take the storage form's shape
// (StorageForms.h).

#include <cstdint>
#include <memory>

#include "foundation/KAssert.h"
#include "foundation/KString.h"
#include "frontend/HeapStorageForm.h"

template <typename Form>
class BasicRefTable {
 public:
  using Column = typename Form::Column;
  using Fixed = typename Form::Fixed;

  BasicRefTable(const char* baseName, int objectSlots)
      : myStartsCounts(Form::makeFixed(KString(baseName) + "-sc", 2 * int64_t(objectSlots))),
        myRefs(Form::makeColumn(KString(baseName) + "-r", 0, 0)),
        myObjectSlots(objectSlots),
        myNextFreeSlot(0) {}
  BasicRefTable(const BasicRefTable&) = delete;
  BasicRefTable& operator=(const BasicRefTable&) = delete;

  // Reserves count slots for object at the next free slot. The caller keeps
  // the total within the int range (canReserve).
  void createRefs(int object, int count) {
    myStartsCounts->set(2 * int64_t(object), myNextFreeSlot);
    myStartsCounts->set(2 * int64_t(object) + 1, count);
    myNextFreeSlot += count;
  }
  bool canReserve(int count) const { return count >= 0 && count <= INT32_MAX - myNextFreeSlot; }

  int getStart(int object) const { return myStartsCounts->get(2 * int64_t(object)); }
  int getRefCount(int object) const { return myStartsCounts->get(2 * int64_t(object) + 1); }
  int getRef(int object, int slot) const { return myRefs->get(int64_t(getStart(object)) + slot); }
  void setRef(int object, int value, int slot) { myRefs->set(int64_t(getStart(object)) + slot, value); }

  // Runs reserved by createRefs lie one after the other; runs loaded in
  // bulk are whatever the caller loaded. True when some run shares a slot
  // with another or reaches past the slots handed out (the next free
  // slot): op_object is its object, op_slot the first such slot. Needs no
  // memory when the runs lie in object order, one bit per slot otherwise.
  bool findOverlap(int* op_object, int* op_slot) const;

  int getNextFreeSlot() const { return myNextFreeSlot; }
  void setNextFreeSlot(int slot) { myNextFreeSlot = slot; }

  // Calls visit(target) for each slot of object's run, in order; a slot
  // never written yields 0. visit may use other arrays.
  template <typename Visit>
  void forEachRef(int object, Visit visit) const {
    int64_t start = getStart(object);
    forEachInRun(*myRefs, start, start + getRefCount(object), visit);
  }

  Fixed& startsCounts() { return *myStartsCounts; }
  const Fixed& startsCounts() const { return *myStartsCounts; }
  Column& refs() { return *myRefs; }
  const Column& refs() const { return *myRefs; }

  // Gives back the mapped pages of a file-backed table (a phase that walked
  // it is over); nothing for paged arrays.
  void unmapRefTable(const char* label) const {
    Form::release(*myStartsCounts, label);
    Form::release(*myRefs, label);
  }

 private:
  std::unique_ptr<Fixed> myStartsCounts;
  std::unique_ptr<Column> myRefs;
  int myObjectSlots;
  int myNextFreeSlot;
};

using RefTable = BasicRefTable<HeapStorageForm>;

#endif
