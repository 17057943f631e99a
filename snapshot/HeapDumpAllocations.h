#ifndef CVP_SNAPSHOT_HEAPDUMPALLOCATIONS_H
#define CVP_SNAPSHOT_HEAPDUMPALLOCATIONS_H

// What the heap dump asks of the allocation-tag pool (the allocator records
// that allocation recording keeps per recorded object). An object whose
// pure tag (the low 32 bits of its tag in the heap tag space) is positive was recorded at
// allocation: the pure tag names its allocator record, which keeps the
// allocating thread and call-tree frame and, while a dump is written, the
// object's index in it.
//
// This is the only place where the heap dump meets the pool. Without a pool
// (or a record for the tag) the dump treats the object as unrecorded: it is
// numbered through its own tag and gets no allocation record.

struct HeapDumpAllocator {
  int trn;    // the allocating thread's running number, 0 when unknown
  int frame;  // the call-tree frame of the allocation
  int objectIndex;
};

// Stores the object's index in the record of pureTag (> 0). False when the
// pool has no record for it: the caller then numbers the object like an
// unrecorded one.
bool setAllocatorObjectIndex(int pureTag, int objectIndex);

// The record of pureTag (> 0); false when there is none.
bool getAllocatorRecord(int pureTag, HeapDumpAllocator* out);

#endif
