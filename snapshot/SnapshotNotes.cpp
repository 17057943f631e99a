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
  KIntChunkMap<SnapshotRecord>& records = db->snapshotTable->getRecords();
  for (int c = 0; c < records.getChunkCount(); c++) {
    const SnapshotRecord* chunk = records.getChunk(c);
    if (chunk == nullptr) continue;
    for (int s = 0; s < kchunk::kChunkSize; s++) {
      if (chunk[s].stamp == 0) continue;
      StringRecord* text = db->stringTable->findRecord(chunk[s].textSid);
      if (text != nullptr && text->body != nullptr && strcmp(text->body, name.c_str()) == 0) return true;
    }
  }
  return false;
}
