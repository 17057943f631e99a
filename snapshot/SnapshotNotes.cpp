/*
 * Keeps notes in the live database's snapshot table. addSnapshotInfo fills a fresh row with the
 * value, the pooled text id and the current stamp. findSnapshot scans the allocated rows for one
 * whose text equals the name byte for byte.
 */
#include "snapshot/SnapshotNotes.h"

#include <cstring>

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/KLock.h"

void addSnapshotInfo(const char* text, long long value) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  DB* db = ourDB;
  if (db == nullptr) return;
  int row = db->snapshotTable->getIndexPool().nextIndex();
  if (row < 0) return;  // every row id is taken; the note is dropped
  SnapshotRecord* record = db->snapshotTable->getRecord(row);
  record->value = value;
  record->textSid = db->stringPool->getDBIndex(text, true);
  record->stamp = db->myCurrentStamp;
}

bool findSnapshot(const KString& name) {
  DB* db = ourDB;
  if (db == nullptr) return false;
  bool missing = db->snapshotTable->getRecords().forEachAllocated([&](int, const SnapshotRecord& r) {
    // A zero stamp counts as no note; returning true keeps the scan going.
    if (r.stamp == 0) return true;
    StringRecord* text = db->stringTable->findRecord(r.textSid);
    return text == nullptr || text->body == nullptr || strcmp(text->body, name.c_str()) != 0;
  });
  return !missing;
}
