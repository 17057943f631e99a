#ifndef CVP_DATABASE_DB_H
#define CVP_DATABASE_DB_H

// The profiling database: 128 table slots (built-in tables at ids 0 to 18,
// user tables from 32 on), the stamp, and the string pool, thread-frame index,
// J2EE, monitor and exception indexes that index its rows.
//
// The agent makes one, ourDB, in createAndInitializeDB and never frees it
// (agent threads may use it while the process exits); the front end makes
// and frees as many as it likes through its dbN natives.
//
// Stamps are how the incremental table stream finds what changed: a row
// written while myCurrentStamp is s carries s, a deletion -s, and only the
// stream moves myCurrentStamp on, after each transfer, so a later transfer
// asks for rows newer than the last one.
//
// Locking is the caller's: ourLock in the agent (the "allocator" table: the
// object enumerator's lock), one thread per database in the front end.

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#include "database/AbstractTable.h"
#include "database/DBRecords.h"
#include "database/DBTable.h"
#include "foundation/KString.h"

class ExceptionIndex;
class J2EEIndex;
class MonitorIndex;
class StringPool;
class ThreadFrameIndex;
class UserTable;

// Built-in table ids.
enum DBTableId {
  STRING_TABLE_ID = 0,
  THREAD_TABLE_ID = 1,
  METHOD_TABLE_ID = 2,
  THREADFRAME_TABLE_ID = 3,
  J2EE_TABLE_ID = 4,
  MONITOR_TABLE_ID = 5,
  CPUPROFILING_TABLE_ID = 6,
  INSTANCECOUNTS_TABLE_ID = 7,
  FRAME_TABLE_ID = 8,
  TABLEGENERATION_TABLE_ID = 9,
  SNAPSHOT_TABLE_ID = 10,
  ALLOCINFO_TABLE_ID = 11,
  ALLOCATOR_TABLE_ID = 12,
  GENERATION_TABLE_ID = 13,
  PROPERTIES_TABLE_ID = 14,
  TELE_TABLE_ID = 15,
  THREADSTATE_TABLE_ID = 16,
  EXCEPTION_TABLE_ID = 17,
  TELE_EXT_TABLE_ID = 18,
};

class DB {
 public:
  static constexpr int kTableSlots = 128;
  static constexpr int kBuiltInTableCount = 19;
  static constexpr int kFirstUserTableId = 32;
  // Capacity of the "method" table, sized so that its chunk array is never
  // copied to grow while methods keep arriving.
  static constexpr int kMethodTableCapacity = 10485760;
  static constexpr int kTableCapacity = 1024;
  static constexpr int FIELD_COUNT = 56;

  // The six "properties" rows reserved at start-up (rows 0 to 5), which the
  // telemetry side later fills by row id.
  static const char* const kReservedPropertyNames[6];

  DB(int telemetryLimit, int probeTableLengthLimit);
  ~DB();

  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Makes ourDB with its first rows: the session name, then whatever
  // addFirstRows adds (the pseudo threads of the thread life cycle; null adds
  // nothing), then the reserved properties. That order keeps string and row
  // ids what they have always been.
  static void createAndInitializeDB(int telemetryLimit, int probeTableLengthLimit, const KString& sessionName,
                                    void (*addFirstRows)());

  // Creates or updates the "properties" row named name; returns the name's
  // string id (not the row id).
  int setProperty(const char* name, int value);
  // The "properties" row whose nameSid is nameSid, or -1.
  int findPropertyRecordIndex(int nameSid);

  // The memory report.
  KString getStatistics();

  // Parses the description and creates the table in the next user-table
  // slot: the slot id, or a negative UserTableResult (database unchanged).
  int createUserTableByDescription(const KString& description);

  // The table in slot id, or null for an empty slot or an id outside 0..127.
  AbstractTable* getTable(int id) const;
  // The user table in slot id, or null (built-in or empty slot, bad id).
  UserTable* getUserTable(int id) const;

  // Typed field access by field id (FieldRetriever.h). The row is reached
  // with a creating lookup; no stamp changes. Contract: 0 <= fieldID <
  // FIELD_COUNT, the field has the operation's width, and recordIndex is an
  // addressable id; checkFieldAccess tells a boundary whether a call keeps
  // it (null) or why not, and the operations assert it.
  static const char* checkFieldAccess(int fieldID, int recordIndex, bool longField);
  int getIntField(int fieldID, int recordIndex);
  void setIntField(int fieldID, int recordIndex, int value);
  int64_t getLongField(int fieldID, int recordIndex);
  void setLongField(int fieldID, int recordIndex, int64_t value);

  AbstractTable* myTables[kTableSlots];
  int myTelemetryLimit;
  int myProbeTableLengthLimit;
  int myNextUserTableId;
  // The agent's own database (ourDB, made by createAndInitializeDB): its
  // tables' row ids change only under ourLock (IndexPool::guardWithOurLock).
  bool myGuardedByOurLock = false;
  int myCurrentStamp;
  int64_t myCreated;
  KString mySessionName;

  // Aliases of slots 0 to 18, in construction order (the thread-frame table
  // is made before the method table although its id is after it).
  DBTable<StringRecord>* stringTable;
  DBTable<ThreadRecord>* threadTable;
  DBTable<ThreadFrameRecord>* threadFrameTable;
  DBTable<MethodRecord>* methodTable;
  DBTable<J2EERecord>* j2eeTable;
  DBTable<MonitorRecord>* monitorTable;
  DBTable<CPUProfilingRecord>* cpuProfilingTable;
  DBTable<InstanceCountsRecord>* instanceCountsTable;
  DBTable<FrameRecord>* frameTable;
  DBTable<TableGenerationRecord>* tableGenerationTable;
  DBTable<SnapshotRecord>* snapshotTable;
  DBTable<AllocInfoRecord>* allocInfoTable;
  DBTable<AllocatorRecord>* allocatorTable;
  DBTable<GenerationRecord>* generationTable;
  DBTable<PropertyRecord>* propertiesTable;
  DBTable<TelemetryRecord>* telemetryTable;
  DBTable<ThreadStateRecord>* threadStateTable;
  DBTable<ExceptionRecord>* exceptionTable;
  DBTable<TelemetryExtRecord>* telemetryExtTable;

  ThreadFrameIndex* threadFrameIndex;
  J2EEIndex* j2eeIndex;
  MonitorIndex* monitorIndex;
  ExceptionIndex* exceptionIndex;
  StringPool* stringPool;

 private:
  void* fieldAddress(int fieldID, int recordIndex, bool longField);
};

// The agent's database; null until createAndInitializeDB.
extern DB* ourDB;

// The built-in tables as (id, record type) pairs in table-id order. The
// field ids and the string collector walk this list, so both follow the
// record descriptions of every table without a list of their own.
namespace builtintables {

template <int Id, typename R>
struct Table {
  static constexpr int kId = Id;
  using Record = R;
  static DBTable<R>* of(const DB* db) { return static_cast<DBTable<R>*>(db->myTables[Id]); }
};

using All = std::tuple<
    Table<STRING_TABLE_ID, StringRecord>, Table<THREAD_TABLE_ID, ThreadRecord>, Table<METHOD_TABLE_ID, MethodRecord>,
    Table<THREADFRAME_TABLE_ID, ThreadFrameRecord>, Table<J2EE_TABLE_ID, J2EERecord>,
    Table<MONITOR_TABLE_ID, MonitorRecord>, Table<CPUPROFILING_TABLE_ID, CPUProfilingRecord>,
    Table<INSTANCECOUNTS_TABLE_ID, InstanceCountsRecord>, Table<FRAME_TABLE_ID, FrameRecord>,
    Table<TABLEGENERATION_TABLE_ID, TableGenerationRecord>, Table<SNAPSHOT_TABLE_ID, SnapshotRecord>,
    Table<ALLOCINFO_TABLE_ID, AllocInfoRecord>, Table<ALLOCATOR_TABLE_ID, AllocatorRecord>,
    Table<GENERATION_TABLE_ID, GenerationRecord>, Table<PROPERTIES_TABLE_ID, PropertyRecord>,
    Table<TELE_TABLE_ID, TelemetryRecord>, Table<THREADSTATE_TABLE_ID, ThreadStateRecord>,
    Table<EXCEPTION_TABLE_ID, ExceptionRecord>, Table<TELE_EXT_TABLE_ID, TelemetryExtRecord>>;

template <typename Visit, size_t... I>
void forEach(Visit&& visit, std::index_sequence<I...>) {
  (visit(std::tuple_element_t<I, All>()), ...);
}
// Calls visit(Table<Id, R>()) for every built-in table in id order.
template <typename Visit>
void forEach(Visit&& visit) {
  forEach(visit, std::make_index_sequence<std::tuple_size<All>::value>());
}

template <size_t... I>
constexpr bool isInIdOrder(std::index_sequence<I...>) {
  return sizeof...(I) == DB::kBuiltInTableCount && ((std::tuple_element_t<I, All>::kId == (int)I) && ...);
}
static_assert(isInIdOrder(std::make_index_sequence<std::tuple_size<All>::value>()),
              "every built-in table once, in id order");
template <size_t... I>
constexpr bool isDescribed(std::index_sequence<I...>) {
  return (recordlayout::checkLayout<typename std::tuple_element_t<I, All>::Record>() && ...);
}
static_assert(isDescribed(std::make_index_sequence<std::tuple_size<All>::value>()),
              "a record description (DBRecords.h) misses a member or misnames a string id");

template <typename R>
constexpr int fieldIdCount() {
  int n = 0;
  for (const RecordField& f : RecordLayout<R>::kFields) {
    if (f.hasFieldId()) n++;
  }
  return n;
}
template <size_t... I>
constexpr int fieldIdCount(std::index_sequence<I...>) {
  return (fieldIdCount<typename std::tuple_element_t<I, All>::Record>() + ...);
}
static_assert(fieldIdCount(std::make_index_sequence<std::tuple_size<All>::value>()) == DB::FIELD_COUNT,
              "FIELD_COUNT follows the record descriptions");

}  // namespace builtintables

#endif
