#include "snapshot/HeapDumpAllocations.h"

#include "database/DBRecords.h"
#include "engines/ObjectEnumerator.h"
#include "foundation/KLock.h"

// The pool's own lock orders every look at a record: the sweep gives rows
// back on the sampler thread while the dump runs.

bool setAllocatorObjectIndex(int pureTag, int objectIndex) {
  ObjectEnumerator* pool = ourObjectEnumerator;
  if (pool == nullptr) return false;
  LockHolder holder(pool->getLock(), LOCK_PLACE);
  if (pool->getAllocator(pureTag) == nullptr) return false;
  pool->setObjectIndex(pureTag, objectIndex);
  return true;
}

bool getAllocatorRecord(int pureTag, HeapDumpAllocator* out) {
  ObjectEnumerator* pool = ourObjectEnumerator;
  if (pool == nullptr) return false;
  LockHolder holder(pool->getLock(), LOCK_PLACE);
  const AllocatorRecord* record = pool->getAllocator(pureTag);
  if (record == nullptr) return false;
  out->trn = record->trn;
  out->frame = record->frame;
  out->objectIndex = record->objectIndex;
  return true;
}
