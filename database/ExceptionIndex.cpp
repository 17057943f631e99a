#include "database/ExceptionIndex.h"

#include "database/DB.h"
#include "foundation/KAssert.h"
#include "foundation/KVector.h"

ExceptionIndex::ExceptionIndex(DB* db) : myDB(db), myKey2Index(kInitialCapacity) {}

const int* ExceptionIndex::find(const ExceptionKey& key) { return myKey2Index.getPtr(key); }

int ExceptionIndex::getIndex(const ExceptionKey& key) {
  const int* known = myKey2Index.getPtr(key);
  if (known != nullptr) {
    return *known;
  }
  const int index = myDB->exceptionTable->getIndexPool().nextIndex();
  if (index < 0) {
    return -1;
  }
  myKey2Index.put(key, index);
  ExceptionRecord* record = myDB->exceptionTable->getRecord(index);
  record->trn = key.trn;
  record->throwFrame = key.throwFrame;
  record->catchFrame = key.catchFrame;
  record->classSid = key.classSid;
  record->count = 0;
  return index;
}

void ExceptionIndex::mergeExceptionIndex(KSet<int>* trns, int oldestDeadThreadsTrn) {
  KASSERT_TEXT(trns != nullptr, "trns");
  // The merge inserts keys of the pseudo thread, which may grow and rehash
  // the map: the dead threads' keys first, then each visited once.
  KVector<ExceptionKey> keys(10);
  for (auto it = myKey2Index.iterator(); it.hasNext();) {
    const ExceptionKey key = it.next().key;
    if (trns->contains(key.trn)) keys.add(key);
  }
  const int stamp = myDB->myCurrentStamp;
  for (int i = 0; i < keys.size(); i++) {
    const int oldIndex = myKey2Index.remove(keys.get(i));
    ExceptionRecord* old = myDB->exceptionTable->getRecord(oldIndex);
    ExceptionKey key = keys.get(i);
    key.trn = oldestDeadThreadsTrn;
    const int newIndex = getIndex(key);
    if (newIndex < 0) {
      myKey2Index.put(keys.get(i), oldIndex);  // kept as it was
      continue;
    }
    // Exceptions counted in the old row find the merged one by their shape.
    ExceptionRecord* merged = myDB->exceptionTable->getRecord(newIndex);
    merged->count += old->count;
    merged->stamp = stamp;
    *old = ExceptionRecord();
    old->stamp = -stamp;
    myDB->exceptionTable->getIndexPool().releaseIndex(oldIndex);
  }
}

void ExceptionIndex::clear() { myKey2Index.clear(); }
