/*
 * Maps exception keys to rows of the "exception" table. getIndex answers a filed key from the map;
 * otherwise it takes a pooled id, files it and fills the row with the key and a zero count. The
 * thread fold uses getIndex to find the pseudo thread's row, and a merge step that adds counts.
 */
#include "database/ExceptionIndex.h"

#include "database/DB.h"
#include "database/ThreadRowFold.h"

ExceptionIndex::ExceptionIndex(DB* db) : myDB(db), myKey2Index(kInitialCapacity) {}

const int* ExceptionIndex::find(const ExceptionKey& key) { return myKey2Index.getPtr(key); }

int ExceptionIndex::getIndex(const ExceptionKey& key) {
  const int* known = myKey2Index.getPtr(key);
  if (known != nullptr) {
    return *known;
  }
  const int index = myDB->exceptionTable->getIndexPool().nextIndex();
  if (index < 0) {
    // Nothing is filed on failure, so a later call for the same key asks the pool again.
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
  // Exceptions counted in the old row find the merged one by their shape.
  foldThreadRows(
      myKey2Index, myDB->exceptionTable, myDB->myCurrentStamp, trns, oldestDeadThreadsTrn,
      [this](const ExceptionKey& key, int* row) {
        *row = getIndex(key);
        return *row >= 0;
      },
      [](ExceptionRecord* merged, const ExceptionRecord& old) {
        merged->count += old.count;
      });
}

void ExceptionIndex::clear() { myKey2Index.clear(); }
