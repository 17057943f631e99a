/*
 * Builds and tears down the profiling database: a fixed array of table slots that the constructor
 * fills with the built-in tables, then the indexes and string pool that work on those tables.
 * createAndInitializeDB makes the agent's global ourDB, puts most tables' row pools under ourLock
 * and adds the first rows in a fixed order. Properties are found by name through setProperty and
 * findPropertyRecordIndex. User tables take slots from kFirstUserTableId upward. Typed field
 * access goes through ourFieldRetriever after checkFieldAccess has checked the field id, width and
 * row id.
 */
#include "database/DB.h"

#include <cstring>
#include <ctime>

#include "database/FieldRetriever.h"
#include "database/ExceptionIndex.h"
#include "database/J2EEIndex.h"
#include "database/MonitorIndex.h"
#include "database/StringPool.h"
#include "database/ThreadFrameIndex.h"
#include "database/UserTable.h"
#include "foundation/KAssert.h"

// Set only by createAndInitializeDB; nothing in this file deletes it.
DB* ourDB = nullptr;

// createAndInitializeDB gives each name a "properties" row in this array's order, so their order
// fixes which row each name gets.
const char* const DB::kReservedPropertyNames[6] = {
    "telec.heap.memory.max.kb",   "telec.non.heap.memory.max.kb", "telec.unloaded.class.count",
    "telec.peak.thread.count",    "telec.created.thread.count",   "telec.deadlock.found",
};

namespace {

template <typename R>
DBTable<R>* makeTable(AbstractTable** slots, int id, const char* name, int firstIndex,
                      int capacity = DB::kTableCapacity) {
  // The slot and the returned typed alias point to one object; only the slot is deleted in ~DB, so
  // the alias must never be deleted on its own.
  DBTable<R>* table = new DBTable<R>(name, firstIndex, capacity, R());
  slots[id] = table;
  return table;
}

}  // namespace

DB::DB(int telemetryLimit, int probeTableLengthLimit)
    : myTelemetryLimit(telemetryLimit),
      myProbeTableLengthLimit(probeTableLengthLimit),
      myNextUserTableId(kFirstUserTableId),
      myCurrentStamp(1),
      myCreated((int64_t)time(nullptr)),
      mySessionName() {
  // Slots 19 to 127 stay null until user tables arrive; getTable, getStatistics and ~DB all rely
  // on null meaning an empty slot.
  for (int i = 0; i < kTableSlots; i++) myTables[i] = nullptr;
  // Construction order of the typed pointers; each goes to the slot of its id.
  stringTable = makeTable<StringRecord>(myTables, STRING_TABLE_ID, "string", 1);
  threadTable = makeTable<ThreadRecord>(myTables, THREAD_TABLE_ID, "thread", 1);
  threadFrameTable = makeTable<ThreadFrameRecord>(myTables, THREADFRAME_TABLE_ID, "threadframe", 0);
  // Only the "method" table gets kMethodTableCapacity; every other table takes the default
  // kTableCapacity of 1024.
  methodTable = makeTable<MethodRecord>(myTables, METHOD_TABLE_ID, "method", 1, kMethodTableCapacity);
  j2eeTable = makeTable<J2EERecord>(myTables, J2EE_TABLE_ID, "j2ee", 0);
  monitorTable = makeTable<MonitorRecord>(myTables, MONITOR_TABLE_ID, "monitor", 1);
  cpuProfilingTable = makeTable<CPUProfilingRecord>(myTables, CPUPROFILING_TABLE_ID, "cpuprofiling", 0);
  instanceCountsTable = makeTable<InstanceCountsRecord>(myTables, INSTANCECOUNTS_TABLE_ID, "instancecounts", 1);
  frameTable = makeTable<FrameRecord>(myTables, FRAME_TABLE_ID, "frame", 1);
  tableGenerationTable = makeTable<TableGenerationRecord>(myTables, TABLEGENERATION_TABLE_ID, "tablegeneration", 0);
  snapshotTable = makeTable<SnapshotRecord>(myTables, SNAPSHOT_TABLE_ID, "snapshot", 0);
  allocInfoTable = makeTable<AllocInfoRecord>(myTables, ALLOCINFO_TABLE_ID, "allocinfo", 0);
  allocatorTable = makeTable<AllocatorRecord>(myTables, ALLOCATOR_TABLE_ID, "allocator", 1);
  generationTable = makeTable<GenerationRecord>(myTables, GENERATION_TABLE_ID, "generation", 1);
  propertiesTable = makeTable<PropertyRecord>(myTables, PROPERTIES_TABLE_ID, "properties", 0);
  telemetryTable = makeTable<TelemetryRecord>(myTables, TELE_TABLE_ID, "tele", 0);
  threadStateTable = makeTable<ThreadStateRecord>(myTables, THREADSTATE_TABLE_ID, "threadstate", 0);
  exceptionTable = makeTable<ExceptionRecord>(myTables, EXCEPTION_TABLE_ID, "exception", 1);
  telemetryExtTable = makeTable<TelemetryExtRecord>(myTables, TELE_EXT_TABLE_ID, "tele_ext", 0);
  // The indexes and the pool are given this only after every built-in slot has been filled.
  threadFrameIndex = new ThreadFrameIndex(this);
  j2eeIndex = new J2EEIndex(this);
  monitorIndex = new MonitorIndex(this);
  exceptionIndex = new ExceptionIndex(this);
  stringPool = new StringPool(this);
}

DB::~DB() {
  // The pool frees the string bodies, which the "string" table holds but
  // does not own: it goes while that table still exists.
  delete stringPool;
  // The indexes go next, and then every slot, user tables included; deleting a null slot does
  // nothing.
  delete exceptionIndex;
  delete monitorIndex;
  delete j2eeIndex;
  delete threadFrameIndex;
  for (int i = 0; i < kTableSlots; i++) delete myTables[i];
}

void DB::createAndInitializeDB(int telemetryLimit, int probeTableLengthLimit, const KString& sessionName,
                               void (*addFirstRows)()) {
  DB* db = new DB(telemetryLimit, probeTableLengthLimit);
  ourDB = db;
  // Set before the guarding loop so that createUserTableByDescription also guards user tables
  // added later.
  db->myGuardedByOurLock = true;
  // At this point only slots 0 to 18 are non-null, so this loop guards built-in tables only.
  for (int id = 0; id < kTableSlots; id++) {
    // Two tables have locks of their own: the allocation tags' rows are
    // handed out and given back by the tag pool under its lock, on any
    // thread (ObjectEnumerator.h), the instance counts' rows by the
    // gatherings of counts, outside ourLock (InstanceCounting.h).
    if (db->myTables[id] != nullptr && id != ALLOCATOR_TABLE_ID && id != INSTANCECOUNTS_TABLE_ID) {
      db->myTables[id]->getIndexPool().guardWithOurLock();
    }
  }
  db->mySessionName = sessionName;
  if (addFirstRows != nullptr) addFirstRows();
  // Stamp 0 on purpose: these rows stay out of writes and counts until
  // telemetry fills them by row id; their names survive string collection
  // meanwhile (see PropertyRecord).
  for (const char* name : kReservedPropertyNames) {
    int nameSid = db->stringPool->getDBIndex(name, true);
    int row = db->propertiesTable->getIndexPool().nextIndex();
    KASSERT_TEXT(row >= 0, "index >= 0");
    // Only the name is written; stamp and value keep their defaults of 0 until telemetry fills the
    // row by its id.
    db->propertiesTable->getRecord(row)->nameSid = nameSid;
  }
}

// Reuses the row found by name, even a reserved stamp-0 row, and otherwise allocates a new one.
// Setting the stamp to myCurrentStamp puts the row into the next incremental transfer. Example:
// after start-up, setProperty("telec.peak.thread.count", 12) finds that reserved row and sets its
// value to 12.
int DB::setProperty(const char* name, int value) {
  int nameSid = stringPool->getDBIndex(name, true);
  int row = findPropertyRecordIndex(nameSid);
  if (row == -1) row = propertiesTable->getIndexPool().nextIndex();
  KASSERT_TEXT(row >= 0, "index >= 0");
  PropertyRecord* record = propertiesTable->getRecord(row);
  record->value = value;
  record->stamp = myCurrentStamp;
  record->nameSid = nameSid;
  return nameSid;
}

int DB::findPropertyRecordIndex(int nameSid) {
  // Absent rows count too: the reserved rows have stamp 0. Unallocated
  // chunks hold only default rows (nameSid 0), which a creating lookup would
  // allocate for nothing.
  if (nameSid == 0) return -1;
  int found = -1;
  // A linear scan over allocated rows; returning false stops the walk, so if a name appears twice
  // the first row found wins.
  propertiesTable->getRecords().forEachAllocated([&](int row, const PropertyRecord& r) {
    if (r.nameSid != nameSid) return true;
    found = row;
    return false;
  });
  return found;
}

KString DB::getStatistics() {
  KString text;
  int64_t total = 0;
  for (int i = 0; i < kTableSlots; i++) {
    // Each table adds its own size to total through the pointer; the string bodies and the
    // thread-frame index are added below.
    if (myTables[i] != nullptr) text += myTables[i]->getStatistics(&total) + "\n";
  }
  text += KString("\ntelemetryLimit=") + KString((int64_t)myTelemetryLimit) + "\n";
  text += KString("\nprobeTableLengthLimit=") + KString((int64_t)myProbeTableLengthLimit) + "\n";
  int64_t bodies = 0;
  stringTable->getRecords().forEachAllocated([&bodies](int, const StringRecord& r) {
    // Only stamped rows with a body count; strlen leaves out the terminator.
    if (r.stamp != 0 && r.body != nullptr) bodies += (int64_t)strlen(r.body);
  });
  text += KString("\nString bodies: ") + getMegaBytesString(bodies) + " M\n";
  total += bodies;
  int64_t tfi = threadFrameIndex != nullptr ? threadFrameIndex->getAllocatedBytes() : 0;
  text += KString("TFI: ") + getMegaBytesString(tfi) + " M\n";
  total += tfi;
  text += KString("\nTotal size: ") + getMegaBytesString(total) + " M\n";
  return text;
}

int DB::createUserTableByDescription(const KString& description) {
  // Slots 32 to 127 give at most 96 user tables; after that every call fails here.
  if (myNextUserTableId >= kTableSlots) return USER_TABLE_NO_SLOT;
  KString name;
  KVectorSafe<KString> names(8);
  KVector<int> types(8);
  int result = UserTable::parseDescription(description, &name, &names, &types);
  // A failed parse returns before myNextUserTableId moves, so a bad description uses up no slot.
  if (result != USER_TABLE_OK) return result;
  int id = myNextUserTableId;
  myTables[id] = new UserTable(name.c_str(), description, &names, &types);
  if (myGuardedByOurLock) {
    myTables[id]->getIndexPool().guardWithOurLock();
  }
  myNextUserTableId++;
  return id;
}

AbstractTable* DB::getTable(int id) const {
  if (id < 0 || id >= kTableSlots) return nullptr;
  return myTables[id];
}

UserTable* DB::getUserTable(int id) const {
  AbstractTable* table = getTable(id);
  // Built-in slots are not user tables, so a built-in id gives null here instead of a bad cast.
  if (table == nullptr || !table->isUserTable()) return nullptr;
  return static_cast<UserTable*>(table);
}

const char* DB::checkFieldAccess(int fieldID, int recordIndex, bool longField) {
  // The bounds checks come before the ourFieldRetriever lookup so that it never indexes out of
  // range; the first check that fails picks the message, e.g. fieldID 56 gives "fieldID <
  // FIELD_COUNT".
  if (fieldID < 0) return "fieldID >= 0";
  if (fieldID >= FIELD_COUNT) return "fieldID < FIELD_COUNT";
  if (recordIndex < 0) return "index >= 0";
  if (!kchunk::isAddressable(recordIndex)) return "index <= max record index";
  int width = ourFieldRetriever[fieldID].width;
  // Field 0 is refused whatever its width, because it is checked before the width tests.
  if (fieldID == 0) return "field 0 is the string body, not a number";
  if (longField && width != 8) return "not a 64-bit field";
  if (!longField && width != 4) return "not a 32-bit field";
  return nullptr;
}

void* DB::fieldAddress(int fieldID, int recordIndex, bool longField) {
  const char* refused = checkFieldAccess(fieldID, recordIndex, longField);
  // A refused access stops in kassertFailed with the reason from checkFieldAccess; no address is
  // computed.
  if (refused != nullptr) kassertFailed(refused, CVP_FILE_NAME, __LINE__);
  void* address = ourFieldRetriever[fieldID].address(this, recordIndex);
  KASSERT(address != nullptr);
  return address;
}

int DB::getIntField(int fieldID, int recordIndex) {
  // longField false lets only 4-byte fields through, and the 64-bit accessors below accept only
  // 8-byte ones, so each cast matches the field's width.
  return *static_cast<int*>(fieldAddress(fieldID, recordIndex, false));
}

void DB::setIntField(int fieldID, int recordIndex, int value) {
  *static_cast<int*>(fieldAddress(fieldID, recordIndex, false)) = value;
}

int64_t DB::getLongField(int fieldID, int recordIndex) {
  return *static_cast<int64_t*>(fieldAddress(fieldID, recordIndex, true));
}

void DB::setLongField(int fieldID, int recordIndex, int64_t value) {
  *static_cast<int64_t*>(fieldAddress(fieldID, recordIndex, true)) = value;
}
