#include "engines/ObjectEnumerator.h"

#include "database/DB.h"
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
  myYoung.push_back(WeakWatchList::Entry{object, pureTag});
  // Stored after the entry is in the list: a total read anywhere counts
  // only entries that are there (sweepYoung clamps it all the same).
  myWatchedTotal.store(myWatchedTotal.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void ObjectEnumerator::collectionFinished() {
  myMetCollection.store(myWatchedTotal.load(std::memory_order_acquire), std::memory_order_release);
}

int64_t ObjectEnumerator::getYoungBacklog() {
  LockHolder holder(&myLock, LOCK_PLACE);
  const int64_t waiting = static_cast<int64_t>(myYoung.size() - myYoungHead);
  const int64_t met = myMetCollection.load(std::memory_order_acquire) - myYoungTaken;
  return met < waiting ? met : waiting;
}

// Why a young object still alive may become a survivor at once, whichever
// collection it met: the question is asked again in the survivors' rounds
// for as long as the row is watched, so an object is never lost track of,
// and a row goes back only once its weak reference reads null, which no
// collection can undo. Which collection an object met decides only how soon
// it is asked about, never whether a row goes back.
ObjectEnumerator::SweepStep ObjectEnumerator::sweepYoung(JNIEnv* jni, int maxRows, const WeakWatchList::Until& until) {
  SweepStep step;
  SweepTurn turn(&mySweeping);
  if (!turn.taken() || maxRows <= 0) {
    return step;
  }
  std::vector<WeakWatchList::Taken>& batch = mySweepBatch;
  batch.clear();
  {
    LockHolder holder(&myLock, LOCK_PLACE);
    // The entries taken before stay in the list until here: a step puts
    // those it did not ask about back.
    if (myYoungHead >= kYoungHeadSlack && myYoungHead * 2 >= myYoung.size()) {
      myYoung.erase(myYoung.begin(), myYoung.begin() + static_cast<std::ptrdiff_t>(myYoungHead));
      myYoungHead = 0;
    }
    const int64_t waiting = static_cast<int64_t>(myYoung.size() - myYoungHead);
    int64_t met = myMetCollection.load(std::memory_order_acquire) - myYoungTaken;
    met = met < waiting ? met : waiting;
    const size_t count = static_cast<size_t>(met < maxRows ? met : maxRows);
    for (size_t i = 0; i < count; i++) {
      batch.push_back(WeakWatchList::Taken{0, myYoung[myYoungHead + i]});
    }
    myYoungHead += count;
    myYoungTaken += static_cast<int64_t>(count);
    step.roundDone = met == static_cast<int64_t>(count);
  }
  const WeakWatchList::Asked asked = WeakWatchList::whichFreed(jni, &batch, until);
  const size_t freed = asked.freed;
  {
    LockHolder holder(&myLock, LOCK_PLACE);
    for (size_t i = 0; i < asked.asked; i++) {
      const WeakWatchList::Entry& entry = batch[i].entry;
      if (i < freed) {
        forget(entry.value);
      } else {
        mySurvivors.add(entry.ref, entry.value);
      }
    }
    // Not asked about (the step's time ran out): the last ones taken, in
    // their order, so still just before the head. The next step asks.
    const size_t unasked = batch.size() - asked.asked;
    myYoungHead -= unasked;
    myYoungTaken -= static_cast<int64_t>(unasked);
    if (unasked > 0) step.roundDone = false;
  }
  WeakWatchList::release(jni, batch, freed);
  step.looked = static_cast<int>(asked.asked);
  step.freed = static_cast<int>(freed);
  return step;
}

ObjectEnumerator::SweepStep ObjectEnumerator::sweepSurvivors(JNIEnv* jni, int maxRows, const WeakWatchList::Until& until) {
  SweepStep step;
  SweepTurn turn(&mySweeping);
  if (!turn.taken() || maxRows <= 0) {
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
