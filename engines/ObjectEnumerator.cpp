#include "engines/ObjectEnumerator.h"

#include "database/DB.h"
#include "engines/CollectionCount.h"
#include "engines/ThreadInfo.h"
#include "foundation/KAssert.h"

ObjectEnumerator* ourObjectEnumerator = nullptr;

namespace {

DBTable<AllocatorRecord>* table() {
  return ourDB->allocatorTable;
}

// The taken young entries are dropped from the front of their list once
// they are at least this many and half of it: a copy of what is left, now
// and then, rather than at every step.
constexpr size_t kYoungHeadSlack = 4096;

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
  KASSERT_TEXT(static_cast<size_t>(pureTag) >= myWatched.size() || !myWatched[static_cast<size_t>(pureTag)],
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
  if (row >= myWatched.size()) {
    myWatched.resize(row + 1 + myWatched.size() / 2, false);
  }
  KASSERT_TEXT(!myWatched[row], "a row is watched once");
  myWatched[row] = true;
  myWatchedCount++;
  myYoung.push_back(YoungEntry{WeakWatchList::Entry{object, pureTag},
                               CollectionCount::ended() + 1, kAges});
}

bool ObjectEnumerator::hasYoungDue() {
  LockHolder holder(&myLock, LOCK_PLACE);
  return myYoungHead < myYoung.size() &&
         myYoung[myYoungHead].askAfter <= CollectionCount::ended();
}

int64_t ObjectEnumerator::countYoungDue() {
  LockHolder holder(&myLock, LOCK_PLACE);
  const int64_t ended = CollectionCount::ended();
  int64_t due = 0;
  for (size_t i = myYoungHead; i < myYoung.size() && myYoung[i].askAfter <= ended; i++) {
    due++;
  }
  return due;
}

// Why an object's age decides only how soon it is asked about, never
// whether its row goes back: a row goes back only once its weak reference
// reads null, which no collection can undo, and an object still alive is
// asked about again, young or as a survivor, for as long as its row is
// watched. So a collection that went unreported, or that came while the
// object was being recorded, costs an ask more or less, not a row.
ObjectEnumerator::SweepStep ObjectEnumerator::sweepYoung(JNIEnv* jni, int maxRows, const WeakWatchList::Until& until) {
  SweepStep step;
  TryLockHolder turn(&mySweepTurn);
  if (!turn.held() || maxRows <= 0) {
    return step;
  }
  std::vector<YoungEntry>& batch = myYoungBatch;
  batch.clear();
  {
    LockHolder holder(&myLock, LOCK_PLACE);
    // The entries taken before stay in the list until here: a step puts
    // those it did not ask about back.
    if (myYoungHead >= kYoungHeadSlack && myYoungHead * 2 >= myYoung.size()) {
      myYoung.erase(myYoung.begin(), myYoung.begin() + static_cast<std::ptrdiff_t>(myYoungHead));
      myYoungHead = 0;
    }
    const int64_t ended = CollectionCount::ended();
    while (myYoungHead < myYoung.size() && myYoung[myYoungHead].askAfter <= ended &&
           batch.size() < static_cast<size_t>(maxRows)) {
      batch.push_back(myYoung[myYoungHead++]);
    }
    step.roundDone = myYoungHead == myYoung.size() || myYoung[myYoungHead].askAfter > ended;
  }
  const WeakWatchList::Asked asked = WeakWatchList::whichFreed(jni, &batch, until);
  {
    LockHolder holder(&myLock, LOCK_PLACE);
    // Read under the lock, as watch reads it: the list stays in the order
    // of the asks.
    const int64_t nextAsk = CollectionCount::ended() + 1;
    for (size_t i = 0; i < asked.asked; i++) {
      const YoungEntry& young = batch[i];
      if (i < asked.freed) {
        forget(young.entry.value);
      } else if (young.agesLeft > 0) {
        myYoung.push_back(YoungEntry{young.entry, nextAsk, young.agesLeft - 1});
      } else {
        mySurvivors.add(young.entry.ref, young.entry.value);
      }
    }
    // Not asked about (the step's time ran out): the last ones taken, in
    // their order, so still just before the head. The next step asks.
    const size_t unasked = batch.size() - asked.asked;
    myYoungHead -= unasked;
    if (unasked > 0) step.roundDone = false;
  }
  WeakWatchList::release(jni, batch, asked.freed);
  step.looked = static_cast<int>(asked.asked);
  step.freed = static_cast<int>(asked.freed);
  return step;
}

ObjectEnumerator::SweepStep ObjectEnumerator::sweepSurvivors(JNIEnv* jni, int maxRows, const WeakWatchList::Until& until) {
  SweepStep step;
  TryLockHolder turn(&mySweepTurn);
  if (!turn.held() || maxRows <= 0) {
    return step;
  }
  return mySurvivors.step(jni, &myLock, static_cast<size_t>(maxRows), until, &mySweepBatch,
                          [this](int pureTag) { forget(pureTag); });
}

void ObjectEnumerator::forget(int pureTag) {
  // One sweep at a time, and only a sweep stops watching a row: the flag is
  // still set.
  const size_t row = static_cast<size_t>(pureTag);
  KASSERT(row < myWatched.size() && myWatched[row]);
  myWatched[row] = false;
  myWatchedCount--;
  return_tag_to_pool(pureTag);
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

int ObjectEnumerator::getSurvivorCount() {
  LockHolder holder(&myLock, LOCK_PLACE);
  return static_cast<int>(mySurvivors.size());
}

int64_t ObjectEnumerator::getIgnoredReturnCount() {
  LockHolder holder(&myLock, LOCK_PLACE);
  return myIgnoredReturnCount;
}
