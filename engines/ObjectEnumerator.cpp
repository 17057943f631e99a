#include "engines/ObjectEnumerator.h"

#include "database/DB.h"
#include "engines/ThreadInfo.h"
#include "foundation/KAssert.h"

ObjectEnumerator* ourObjectEnumerator = nullptr;

namespace {

DBTable<AllocatorRecord>* table() {
  return ourDB->allocatorTable;
}

}  // namespace

int ObjectEnumerator::store_allocation_info(const ThreadInfo* thread, int frame) {
  KASSERT_TEXT(thread != nullptr, "thread");
  LockHolder holder(&myLock, LOCK_PLACE);
  const int tag = table()->getIndexPool().nextIndex();
  if (tag <= 0) {
    return 0;
  }
  AllocatorRecord* record = table()->getRecord(tag);
  record->trn = thread->myTRN;
  record->frame = frame;
  record->stamp = ourDB->myCurrentStamp;
  myLiveCount++;
  return tag;
}

void ObjectEnumerator::return_tag_to_pool(int pureTag) {
  KASSERT_TEXT(pureTag > 0, "pureTag > 0");
  LockHolder holder(&myLock, LOCK_PLACE);
  AllocatorRecord* record = pureTag < table()->getCapacity() ? table()->findRecord(pureTag) : nullptr;
  if (record == nullptr || record->stamp <= 0) {
    myIgnoredReturnCount++;
    return;
  }
  record->trn = 0;
  record->frame = 0;
  record->objectIndex = 0;
  record->stamp = -ourDB->myCurrentStamp;
  table()->getIndexPool().releaseIndex(pureTag);
  myLiveCount--;
}

AllocatorRecord* ObjectEnumerator::getAllocator(int pureTag) {
  KASSERT_TEXT(pureTag > 0, "pureTag > 0");
  LockHolder holder(&myLock, LOCK_PLACE);
  if (pureTag >= table()->getCapacity()) {
    return nullptr;
  }
  return table()->getRecord(pureTag);
}

void ObjectEnumerator::clearAllocators() {
  LockHolder holder(&myLock, LOCK_PLACE);
  table()->getRecords().forEachAllocated([](int, AllocatorRecord& record) {
    if (record.stamp != 0) {
      record.trn = 0;
      record.frame = 0;
    }
  });
}

void ObjectEnumerator::setObjectIndex(int pureTag, int objectIndex) {
  KASSERT_TEXT(pureTag > 0, "pureTag > 0");
  LockHolder holder(&myLock, LOCK_PLACE);
  AllocatorRecord* record = table()->getRecord(pureTag);
  record->objectIndex = objectIndex;
  record->stamp = ourDB->myCurrentStamp;
}

int ObjectEnumerator::getLiveCount() {
  LockHolder holder(&myLock, LOCK_PLACE);
  return myLiveCount;
}

int64_t ObjectEnumerator::getIgnoredReturnCount() {
  LockHolder holder(&myLock, LOCK_PLACE);
  return myIgnoredReturnCount;
}
