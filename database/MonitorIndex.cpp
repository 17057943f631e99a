#include "database/MonitorIndex.h"

#include "database/DB.h"
#include "foundation/KAssert.h"
#include "foundation/KVector.h"

MonitorIndex::MonitorIndex(DB* db) : myDB(db), myKey2Index(kInitialCapacity) {}

int MonitorIndex::getIndex(const MonitorKey& key) {
  const int* known = myKey2Index.getPtr(key);
  if (known != nullptr) {
    return *known;
  }
  const int index = myDB->monitorTable->getIndexPool().nextIndex();
  if (index <= 0) {
    return 0;
  }
  myKey2Index.put(key, index);
  MonitorRecord* record = myDB->monitorTable->getRecord(index);
  record->trn = key.trn;
  record->frame = key.frame;
  record->ownerTrn = key.ownerTrn;
  record->classSid = key.classSid;
  record->time = 0;
  record->count = 0;
  record->stamp = myDB->myCurrentStamp;
  return index;
}

void MonitorIndex::mergeMonitorIndex(KSet<int>* trns, int oldestDeadThreadsTrn) {
  KASSERT_TEXT(trns != nullptr, "trns");
  // The merge inserts keys of the pseudo thread, which may grow and rehash
  // the map: the dead threads' keys first, then each visited once.
  KVector<MonitorKey> keys(10);
  for (auto it = myKey2Index.iterator(); it.hasNext();) {
    const MonitorKey key = it.next().key;
    if (trns->contains(key.trn)) keys.add(key);
  }
  const int stamp = myDB->myCurrentStamp;
  for (int i = 0; i < keys.size(); i++) {
    const int oldIndex = myKey2Index.remove(keys.get(i));
    MonitorRecord* old = myDB->monitorTable->getRecord(oldIndex);
    MonitorKey key = keys.get(i);
    key.trn = oldestDeadThreadsTrn;
    const int newIndex = getIndex(key);
    if (newIndex == 0) {
      myKey2Index.put(keys.get(i), oldIndex);  // kept as it was
      continue;
    }
    MonitorRecord* merged = myDB->monitorTable->getRecord(newIndex);
    merged->time += old->time;
    merged->count += old->count;
    merged->stamp = stamp;
    *old = MonitorRecord();
    old->stamp = -stamp;
    myDB->monitorTable->getIndexPool().releaseIndex(oldIndex);
  }
}

void MonitorIndex::clear() { myKey2Index.clear(); }
