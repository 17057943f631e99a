#ifndef CVP_FRONTEND_OBJECTSTORAGE_H
#define CVP_FRONTEND_OBJECTSTORAGE_H

// The object graph of one heap snapshot, held by the front end outside the
// Java heap: parallel per-object int columns and a reference table. Objects
// are numbered 1 .. count; index 0 is no object (the null reference, and the
// virtual root of the dominator tree).
//
// Columns (each with its own default), in the order of the array kinds
// that the bulk load and the snapshot tail use:
//   0 "r-sc"  starts and counts of the reference runs     1 "r-r" the slots
//   2 "i"  dominator (0)          3 "ss" shallow size (-1)   4 "rs" retained size, 64-bit
//   5 "g"  generation (0)         6 "af" allocator frame (0) 7 "at" allocator thread (-1)
//   8 "mp" meta position, 64-bit  9 "ml" meta length (0)    10 "al" array length (-1)
//  11 "po" primitive data position, 64-bit                 12 "ohp" id high part (0)
// A 64-bit column holds two ints per object: the high word at 2*index, the
// low word at 2*index + 1.
//
// Every value that arrives from Java is checked by the natives before it
// gets here (ObjectStorageNatives.cpp): indexes, slots and reference
// targets are in range, so the walks below can trust them.
//
// The arrays take the shape of the storage form (StorageForms.h): paged
// in memory, or file-backed, where a column whose default is not 0 has it
// written over every object's element when the storage is made, and some
// columns keep only a few pages mapped (they are read and written about in
// object order, so one or three pages serve them).
//
// Thread contract: none of its own; a native works on a storage only while
// it holds the storage's handle use (NativeObjectHandles.h) and the form's
// call lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "frontend/BackRefTable.h"
#include "frontend/HeapStorageForm.h"
#include "frontend/RefTable.h"
#include "snapshot/StorageTail.h"

// The storage's arrays by kind, shared by every form.
struct HeapArrayKinds {
  enum ArrayKind {
    kStartsCounts = 0,
    kRefSlots,
    kDominators,
    kShallowSizes,
    kRetainedSizes,
    kGenerations,
    kAllocatorFrames,
    kAllocatorTRNs,
    kMetaPositions,
    kMetaLengths,
    kArrayLengths,
    kPrimitiveDataPositions,
    kOIDHighParts,
    kArrayKindCount
  };
};

template <typename Form>
class BasicObjectStorage : public SnapshotStorageTail, public HeapArrayKinds {
 public:
  using Column = typename Form::Column;
  using Fixed = typename Form::Fixed;
  using RefTable = BasicRefTable<Form>;
  using BackRefTable = BasicBackRefTable<Form>;

  // objectCount >= 1 objects (checked by the caller). Throws std::bad_alloc,
  // and in the file-backed form LowDiskSpaceException and TempFileException.
  BasicObjectStorage(int objectCount, bool withWorkspace);

  // Object count + 1: valid indexes are 1 .. getObjectCount() - 1.
  int getObjectCount() const { return myObjectCount; }
  bool isValidIndex(int64_t index) const { return index >= 1 && index < myObjectCount; }

  // The four ways of making an object; each reserves its reference run.
  void createClass(int index, int generation, int size, int refCount);
  void createObject(int index, int classIndex, int generation, int size, int fieldRefCount);
  void createObjectArray(int index, int classIndex, int generation, int size, int length);
  void createPrimArray(int index, int classIndex, int length, int size, int generation);

  // A column (kinds 2 .. 12).
  Column& column(ArrayKind kind) { return *myColumns[kind - kDominators]; }
  const Column& column(ArrayKind kind) const { return *myColumns[kind - kDominators]; }
  static bool isWideColumn(ArrayKind kind) {
    return kind == kRetainedSizes || kind == kMetaPositions || kind == kPrimitiveDataPositions;
  }
  // Elements a kind can hold (object slots, two per object for the wide
  // columns and the start/count array; the int range for the slot array).
  int64_t getElementBound(ArrayKind kind) const;

  int getInt(ArrayKind kind, int index) const { return column(kind).get(index); }
  void setInt(ArrayKind kind, int index, int value) { column(kind).set(index, value); }
  int64_t getLong(ArrayKind kind, int index) const;
  void setLong(ArrayKind kind, int index, int64_t value);

  RefTable& refTable() { return myRefTable; }
  const RefTable& refTable() const { return myRefTable; }

  // Back references of the included objects, between their computation and
  // the dominator run.
  BackRefTable* getBackRefTable() { return myBackRefTable.get(); }
  void setBackRefTable(std::unique_ptr<BackRefTable> table) { myBackRefTable = std::move(table); }
  void deleteBackRefTable() { myBackRefTable.reset(); }

  // Scratch of the one dominator run: two ints per vertex index 0 .. count
  // (the buckets) and one bit per vertex index; created with the storage so
  // that a storage that fits also fits its analysis.
  bool hasWorkspace() const { return myBucketSlots != nullptr; }
  Fixed* getBucketSlots() { return myBucketSlots.get(); }
  std::vector<uint32_t>& getMarkBits() { return myMarkBits; }
  void freeBucketSlots() { myBucketSlots.reset(); }
  void freeMarkBits() { std::vector<uint32_t>().swap(myMarkBits); }

  // Before the dominator run: the columns it and the retained sizes read
  // all over get no page limit of their own.
  void liftPageLimits();

  // Adds each object's shallow size and the retained sizes of the objects
  // it dominates (by column "i") to its retained size, leaves first.
  void calculateRetainedSizes();

  // SnapshotStorageTail
  int getStoredObjectCount() const override { return myObjectCount - 1; }
  int getArrayCount() const override { return kArrayKindCount; }
  int64_t getArraysSizeOnDisk() const override;
  const char* findArrayPastRecordIndexes() const override;
  void writeArrays(AbstractWriter& writer) const override;

 private:
  void setColumns(int index, int generation, int size);

  int myObjectCount;
  std::unique_ptr<BackRefTable> myBackRefTable;
  RefTable myRefTable;
  std::unique_ptr<Column> myColumns[kArrayKindCount - kDominators];
  std::unique_ptr<Fixed> myBucketSlots;
  std::vector<uint32_t> myMarkBits;
};

using ObjectStorage = BasicObjectStorage<HeapStorageForm>;

#endif
