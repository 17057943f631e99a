#include "snapshot/HeapDumpAllocations.h"

// No allocation-tag pool in this build yet: nothing is recorded at
// allocation, so no tag names a record.

bool setAllocatorObjectIndex(int /*pureTag*/, int /*objectIndex*/) { return false; }

bool getAllocatorRecord(int /*pureTag*/, HeapDumpAllocator* /*out*/) { return false; }
