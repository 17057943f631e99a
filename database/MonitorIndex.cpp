/*
 * Maps monitor keys to row ids of the monitor table: getIndex makes a stamped, zeroed record from
 * the table's pool on a key's first use, and mergeMonitorIndex hands ended threads' rows to
 * foldThreadRows, which uses getIndex to find each destination row.
 */
#include "database/MonitorIndex.h"

#include "database/DB.h"
#include "database/ThreadRowFold.h"

MonitorIndex::MonitorIndex(DB* db) : myDB(db), myKey2Index(kInitialCapacity) {}

int MonitorIndex::getIndex(const MonitorKey& key) {
  const int* known = myKey2Index.getPtr(key);
  if (known != nullptr) {
    return *known;
  }
  const int index = myDB->monitorTable->getIndexPool().nextIndex();
  // The key stays unmapped here, so a later call for it tries the pool again.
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
  foldThreadRows(
      myKey2Index, myDB->monitorTable, myDB->myCurrentStamp, trns, oldestDeadThreadsTrn,
      [this](const MonitorKey& key, int* row) {
        *row = getIndex(key);
        // False when the pool has no id, so that old record is left unfolded.
        return *row > 0;
      },
      [](MonitorRecord* merged, const MonitorRecord& old) {
        merged->time += old.time;
        merged->count += old.count;
      });
}

void MonitorIndex::clear() { myKey2Index.clear(); }
