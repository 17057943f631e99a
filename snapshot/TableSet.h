#ifndef CVP_SNAPSHOT_TABLESET_H
#define CVP_SNAPSHOT_TABLESET_H

// Choice of database tables for a table write: a bit mask over the built-in
// ids 0 to 18 and an exclusive bound for the ids from 19 on (user tables).
// An id below 19 belongs to the set when its mask bit is set; an id from 19
// up to the bound belongs to it when the database has a table in that slot.
// Bits 19 to 31 of the mask never select anything.
//
// The bound comes from the agent's Java side in the table stream, so it is
// clamped to the 128 slots here: an iterator never reads past the slots.

class AbstractTable;

class TableSet {
 public:
  static constexpr int kBuiltInTableCount = 19;
  static constexpr int kSlotCount = 128;
  // Every built-in table except 12 ("allocator", the allocation-tag pool,
  // which has no serialised form), and every user table.
  static constexpr int kSnapshotMask = 0x7efff;
  static constexpr int kAllocatorTableBit = 1 << 12;

  TableSet(int mask, int bound) : myMask(mask & ((1 << kBuiltInTableCount) - 1)), myBound(bound) {
    if (myBound > kSlotCount) myBound = kSlotCount;
  }

  int getMask() const { return myMask; }
  int getBound() const { return myBound; }
  bool hasBuiltIn(int id) const { return id >= 0 && id < kBuiltInTableCount && (myMask & (1 << id)) != 0; }

 private:
  int myMask;
  int myBound;
};

// Walks the members of a set in ascending id order over a database's slots.
//   TableIterator it(set, db->myTables); while (it.hasNext()) use(it.next());
class TableIterator {
 public:
  TableIterator(const TableSet& set, AbstractTable* const* slots) : mySet(set), mySlots(slots), myCurrent(0) {}

  // Moves to the next member; false when none is left.
  bool hasNext() {
    for (; myCurrent < TableSet::kBuiltInTableCount; myCurrent++) {
      if (mySet.hasBuiltIn(myCurrent) && mySlots[myCurrent] != nullptr) return true;
    }
    for (; myCurrent < mySet.getBound(); myCurrent++) {
      if (mySlots[myCurrent] != nullptr) return true;
    }
    return false;
  }

  // The member hasNext stopped at; the iterator moves on by one.
  int next() { return myCurrent++; }

 private:
  TableSet mySet;
  AbstractTable* const* mySlots;
  int myCurrent;
};

#endif
