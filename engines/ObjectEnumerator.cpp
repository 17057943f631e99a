#include "engines/ObjectEnumerator.h"

#include "database/DB.h"
#include "engines/ThreadInfo.h"
#include "foundation/KAssert.h"

ObjectEnumerator* ourObjectEnumerator = nullptr;

namespace {

DBTable<AllocatorRecord>* table() {
  return ourDB->allocatorTable;
}

// Rows not watched (handed out and not yet tagged, or free) cost the sweep
// a comparison each: a step looks at no more than this many slots per row
// it may ask about.
constexpr int kSlotsPerAskedRow = 8;

// One sweep at a time: the flag is taken for the step's life.
class SweepTurn {
 public:
  explicit SweepTurn(std::atomic<bool>* flag) : myFlag(flag) {
    bool idle = false;
    myTaken = myFlag->compare_exchange_strong(idle, true);
  }
  ~SweepTurn() {
    if (myTaken) myFlag->store(false);
  }
  SweepTurn(const SweepTurn&) = delete;
  SweepTurn& operator=(const SweepTurn&) = delete;
  bool taken() const { return myTaken; }

 private:
  std::atomic<bool>* myFlag;
  bool myTaken;
};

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
  // A watched row's object may still live: only the sweep, which knows it
  // freed, gives such a row back (it stops watching it first).
  KASSERT_TEXT(static_cast<size_t>(pureTag) >= myWeaks.size() || myWeaks[static_cast<size_t>(pureTag)] == nullptr,
               "a watched row goes back through the sweep");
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

void ObjectEnumerator::watch(int pureTag, jweak object) {
  KASSERT_TEXT(pureTag > 0, "pureTag > 0");
  KASSERT_TEXT(object != nullptr, "object");
  LockHolder holder(&myLock, LOCK_PLACE);
  const size_t row = static_cast<size_t>(pureTag);
  if (row >= myWeaks.size()) {
    myWeaks.resize(row + 1 + myWeaks.size() / 2, nullptr);
  }
  KASSERT_TEXT(myWeaks[row] == nullptr, "a row is watched once");
  myWeaks[row] = object;
  myWatchedCount++;
}

ObjectEnumerator::SweepStep ObjectEnumerator::sweep(JNIEnv* jni, int maxRows) {
  SweepStep step;
  SweepTurn turn(&mySweeping);
  if (!turn.taken() || maxRows <= 0) {
    return step;
  }
  std::vector<std::pair<int, jweak>>& batch = mySweepBatch;
  batch.clear();
  {
    LockHolder holder(&myLock, LOCK_PLACE);
    const int end = static_cast<int>(myWeaks.size());
    int row = mySweepCursor;
    const int64_t lastSlot = static_cast<int64_t>(row) + static_cast<int64_t>(kSlotsPerAskedRow) * maxRows;
    for (; row < end && row < lastSlot && static_cast<int>(batch.size()) < maxRows; row++) {
      if (myWeaks[static_cast<size_t>(row)] != nullptr) {
        batch.emplace_back(row, myWeaks[static_cast<size_t>(row)]);
      }
    }
    step.roundDone = row >= end;
    mySweepCursor = step.roundDone ? 1 : row;
  }
  // Without any lock (see the header): IsSameObject enters the VM.
  step.looked = static_cast<int>(batch.size());
  size_t freed = 0;
  for (const std::pair<int, jweak>& entry : batch) {
    if (jni->IsSameObject(entry.second, nullptr)) {
      batch[freed++] = entry;
    }
  }
  batch.resize(freed);
  {
    LockHolder holder(&myLock, LOCK_PLACE);
    for (const std::pair<int, jweak>& entry : batch) {
      // One sweep at a time, and only the sweep clears a slot: it still
      // holds the reference read above.
      const size_t row = static_cast<size_t>(entry.first);
      KASSERT(myWeaks[row] == entry.second);
      myWeaks[row] = nullptr;
      myWatchedCount--;
      return_tag_to_pool(entry.first);
    }
  }
  for (const std::pair<int, jweak>& entry : batch) {
    jni->DeleteWeakGlobalRef(entry.second);
  }
  step.givenBack = static_cast<int>(freed);
  return step;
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

int ObjectEnumerator::getWatchedCount() {
  LockHolder holder(&myLock, LOCK_PLACE);
  return myWatchedCount;
}

int64_t ObjectEnumerator::getIgnoredReturnCount() {
  LockHolder holder(&myLock, LOCK_PLACE);
  return myIgnoredReturnCount;
}
