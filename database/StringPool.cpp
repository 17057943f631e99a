#include "database/StringPool.h"

#include <cstdlib>
#include <cstring>

#include "database/DB.h"
#include "database/UserTable.h"
#include "foundation/DebugSwitches.h"
#include "foundation/KSet.h"
#include "foundation/Logger.h"

StringPool::StringPool(DB* db) : myMap(kInitialCapacity), myDB(db) {}

namespace {

// Every body belongs to exactly one string row; map keys are among them.
void freeBodies(DB* db) {
  KIntChunkMap<StringRecord>& rows = db->stringTable->getRecords();
  for (int c = 0; c < rows.getChunkCount(); c++) {
    StringRecord* chunk = rows.getChunk(c);
    if (chunk == nullptr) continue;
    for (int s = 0; s < kchunk::kChunkSize; s++) {
      free(chunk[s].body);
      chunk[s].body = nullptr;
    }
  }
}

}  // namespace

StringPool::~StringPool() { freeBodies(myDB); }

void StringPool::clearStrings() {
  myMap.clear();
  freeBodies(myDB);
  myDB->stringTable->clearTable();
}

int StringPool::getDBIndex(const char* text, bool create) {
  if (text == nullptr) return 0;
  const int* known = myMap.getPtr(text);
  if (known != nullptr) return *known;
  if (!create) return 0;
  int id = myDB->stringTable->getIndexPool().nextIndex();
  if (id < 0) return -1;
  StringRecord* record = myDB->stringTable->getRecord(id);
  KASSERT(record != nullptr);
  if (record->body != nullptr) {
    // A released id whose row the front end filled again by id.
    forget(record->body, id);
    free(record->body);
  }
  char* copy = strdup(text);
  myMap.put(copy, id);
  record->body = copy;
  record->stamp = myDB->myCurrentStamp;
  return id;
}

bool StringPool::setDBIndex(const char* text, int id) {
  if (text == nullptr) return true;
  if (id <= 0 || !kchunk::isAddressable(id)) return false;
  StringRecord* record = myDB->stringTable->getRecord(id);
  char* copy = strdup(text);
  if (record->body != nullptr) {
    forget(record->body, id);
    free(record->body);
  }
  record->body = copy;
  record->stamp = myDB->myCurrentStamp;
  // put keeps the old key when an equal text is already there; remove it
  // first so the entry's key is this row's body.
  if (myMap.get_index(copy) >= 0) myMap.remove(copy);
  myMap.put(copy, id);
  return true;
}

void StringPool::forget(const char* body, int id) {
  int slot = myMap.get_index(body);
  if (slot >= 0 && myMap.get(body) == id) myMap.remove(body);
}

namespace {

// Marks the string ids of the present rows (stamp != 0, deleted rows
// included) of one built-in table.
template <typename R, typename Mark>
void markTable(DBTable<R>* table, Mark mark) {
  KIntChunkMap<R>& rows = table->getRecords();
  for (int c = 0; c < rows.getChunkCount(); c++) {
    const R* chunk = rows.getChunk(c);
    if (chunk == nullptr) continue;
    for (int s = 0; s < kchunk::kChunkSize; s++) {
      if (chunk[s].stamp != 0) mark(chunk[s]);
    }
  }
}

void addId(KSet<int>& used, int id) {
  // 0 is no string, and a KSet takes no zero key.
  if (id != 0) used.add(id);
}

}  // namespace

void StringPool::collectGarbageStrings() {
  bool debug = DebugSwitches::isDebug("stringgc");
  if (debug) Logger::message("stringgc: start");
  DB* db = myDB;
  int capacity = db->stringTable->getCapacity();
  KSet<int> used(capacity > 0 ? capacity : 1);

  markTable(db->threadTable, [&](const ThreadRecord& r) {
    addId(used, r.nameSid);
    addId(used, r.groupSid);
  });
  markTable(db->methodTable, [&](const MethodRecord& r) {
    addId(used, r.nameSid);
    addId(used, r.signatureSid);
    addId(used, r.classSid);
  });
  markTable(db->j2eeTable, [&](const J2EERecord& r) { addId(used, r.textSid); });
  markTable(db->monitorTable, [&](const MonitorRecord& r) { addId(used, r.classSid); });
  markTable(db->instanceCountsTable, [&](const InstanceCountsRecord& r) { addId(used, r.classSid); });
  markTable(db->snapshotTable, [&](const SnapshotRecord& r) { addId(used, r.textSid); });
  markTable(db->generationTable, [&](const GenerationRecord& r) { addId(used, r.descriptionSid); });
  markTable(db->exceptionTable, [&](const ExceptionRecord& r) { addId(used, r.classSid); });
  markTable(db->telemetryExtTable, [&](const TelemetryExtRecord& r) {
    addId(used, r.keySid);
    addId(used, r.value);
  });
  // Properties: every allocated row's name counts, stamped or not. The six
  // rows reserved at start-up keep stamp 0 until the telemetry side gives
  // them a value by row id; their names must survive until then, or the
  // rows would later name whatever text reuses the freed id.
  {
    KIntChunkMap<PropertyRecord>& rows = db->propertiesTable->getRecords();
    for (int c = 0; c < rows.getChunkCount(); c++) {
      const PropertyRecord* chunk = rows.getChunk(c);
      if (chunk == nullptr) continue;
      for (int s = 0; s < kchunk::kChunkSize; s++) {
        addId(used, chunk[s].nameSid);
        if (chunk[s].stamp != 0) addId(used, chunk[s].value);
      }
    }
  }
  for (int t = DB::kFirstUserTableId; t < DB::kTableSlots; t++) {
    UserTable* table = db->getUserTable(t);
    if (table == nullptr) continue;
    int width = table->getIntsInRecord();
    KVector<int> stringOffsets(table->getColumnCount());
    for (int i = 0; i < table->getColumnCount(); i++) {
      if (table->getColumnType(i) == COLUMN_TYPE_STRING) stringOffsets.add(table->getColumnOffset(i));
    }
    if (stringOffsets.empty()) continue;
    KIntChunkMap2<int>& rows = table->getRecords();
    for (int c = 0; c < rows.getChunkCount(); c++) {
      const int* chunk = rows.getChunk(c);
      if (chunk == nullptr) continue;
      for (int s = 0; s < kchunk::kChunkSize; s++) {
        const int* row = chunk + (long)s * width;
        if (row[0] == 0) continue;
        for (int k = 0; k < stringOffsets.size(); k++) addId(used, row[stringOffsets.get(k)]);
      }
    }
  }

  // Sweep.
  int stamp = db->myCurrentStamp;
  IndexPool& pool = db->stringTable->getIndexPool();
  KIntChunkMap<StringRecord>& strings = db->stringTable->getRecords();
  for (int c = 0; c < strings.getChunkCount(); c++) {
    StringRecord* chunk = strings.getChunk(c);
    if (chunk == nullptr) continue;
    for (int s = 0; s < kchunk::kChunkSize; s++) {
      StringRecord& r = chunk[s];
      int id = c * kchunk::kChunkSize + s;
      if (r.stamp < 1 || r.body == nullptr || used.contains(id)) continue;
      forget(r.body, id);
      free(r.body);
      r.body = nullptr;
      r.stamp = -stamp;
      pool.releaseIndex(id);
    }
  }
  if (debug) Logger::message("stringgc: end");
}
