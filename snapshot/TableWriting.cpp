#include "snapshot/TableWriting.h"

#include <jvmti.h>

#include "database/DB.h"
#include "database/StringPool.h"
#include "database/UserTable.h"
#include "engines/AllocationRowSettings.h"
#include "engines/ClassLoadingProbe.h"
#include "engines/InstanceCounting.h"
#include "engines/Monitors.h"
#include "engines/ThreadInfo.h"
#include "engines/WallTimeCorrector.h"
#include "foundation/AbstractWriter.h"
#include "foundation/Globals.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"
#include "foundation/Progress.h"
#include "snapshot/SnapshotHeader.h"

namespace {

// Thread names change after threads start; the table write is where the
// agent catches up. Threads keep running meanwhile (the stream does not
// suspend), so every JVMTI failure here only skips a thread.
void refreshThreadNames(JNIEnv* jni) {
  if (ourIsJRockit || ourJVMTI == nullptr) return;
  JNILocalFrame frame(jni, JNILocalFrame::kSpare);
  jint count = 0;
  KJVMTIMemory<jthread> threads;
  if (ourJVMTI->GetAllThreads(&count, threads.receive()) != JVMTI_ERROR_NONE) return;
  frame.ensure(count);
  for (int i = 0; i < count; i++) {
    jthread thread = threads.get()[i];
    ThreadInfo* info = getThreadInfoJVMTI(thread);
    if (info != nullptr && info != ourVMStartThread) {
      info->ensureThreadHasName(jni, thread);
    }
    jni->DeleteLocalRef(thread);
  }
}

// Wall-time methods may have left callers below their callees.
void correctWallTimes() {
  WallTimeCorrector corrector;
  forEachLiveThreadInfo([&corrector](ThreadInfo* info) { corrector.scheduleForCorrection(info); });
  if (ourOldestDeadThreads != nullptr) corrector.scheduleForCorrection(ourOldestDeadThreads);
  corrector.correctWallTimes();
}

// How long monitor profiling has recorded (until now while it runs), as
// two int properties since a property row holds an int.
void writeMonitorDuration(DB* db) {
  const int64_t start = Monitors::ourMonitorRecordingStartNs;
  if (start == 0) return;
  const int64_t end = (ourStatus & MONITORS_BIT) != 0 ? getTimeNs() : Monitors::ourMonitorRecordingLastNs;
  const uint64_t duration = static_cast<uint64_t>(end - start);
  db->setProperty("cvp.monitor.profiling.duration.ns.low", static_cast<int>(static_cast<uint32_t>(duration)));
  db->setProperty("cvp.monitor.profiling.duration.ns.high", static_cast<int>(static_cast<uint32_t>(duration >> 32)));
}

// Rows that user tables refused at their length limit (probetablelengthlimit=),
// as a property per table, "cvp.rows.dropped.<table name>" (an int: the
// count, at most 2^31 - 1), set and logged when a table's count has changed
// since the last write said it (a cleared table counts from 0 again).
// The counts said are the agent's database's, under ourLock.
void writeDroppedRows(DB* db) {
  static int64_t said[DB::kTableSlots] = {};
  for (int id = DB::kFirstUserTableId; id < DB::kTableSlots; id++) {
    UserTable* table = db->getUserTable(id);
    const int64_t dropped = table != nullptr ? table->getDroppedRows() : 0;
    if (dropped == said[id] || table == nullptr) continue;
    said[id] = dropped;
    db->setProperty((KString("cvp.rows.dropped.") + table->getName()).c_str(),
                    static_cast<int>(dropped < INT32_MAX ? dropped : INT32_MAX));
    if (dropped > 0) {
      Logger::message(KString("table \"") + table->getName() + "\": " + KString(dropped) +
                      " rows not kept so far, at its limit of " +
                      KString(static_cast<int64_t>(db->myProbeTableLengthLimit)) + " rows (probetablelengthlimit=)");
    }
  }
}

// The settings the allocation rows were recorded with (AllocationRowSettings.h),
// as three properties once allocation recording has run, set when they
// changed since the last write said them:
//   cvp.allocation.recordEach      N of "each N-th" (1 or more), 0 when off
//   cvp.allocation.sizeLimit       the size limit in bytes (0 or more), -1 when off
//   cvp.allocation.settingsMixed   1 when the rows come from recording periods
//                                  with different settings (the two above are
//                                  then the last period's), else 0
// Each value as the recorder applies it: "each N-th" below 1 records every
// object, a limit below 0 every object.
void writeAllocationSettings(DB* db) {
  static bool said = false;
  static AllocationRowSettings saidSettings;
  const AllocationRowSettings rows = AllocationRowSettings::current();
  if (!rows.recorded || (said && rows.sameSettings(saidSettings) && rows.mixed == saidSettings.mixed)) return;
  said = true;
  saidSettings = rows;
  const int each = rows.recordEach < 1 ? 1 : rows.recordEach;
  const int limit = rows.sizeLimit < 0 ? 0 : rows.sizeLimit;
  db->setProperty("cvp.allocation.recordEach", rows.recordEachEnabled ? each : 0);
  db->setProperty("cvp.allocation.sizeLimit", rows.sizeLimitEnabled ? limit : -1);
  db->setProperty("cvp.allocation.settingsMixed", rows.mixed ? 1 : 0);
}

// What the tables derive from live state, in the order the readers expect.
void refreshLiveData(JNIEnv* jni, DB* db, const TableSet& set, InstanceCounting* instanceCounting) {
  if (set.hasBuiltIn(THREAD_TABLE_ID) && jni != nullptr) refreshThreadNames(jni);
  if (instanceCounting != nullptr) instanceCounting->updateDatabase();
  // Every class unloaded before the write shows in it: the write's caller
  // looked before it took ourLock (ClassLoadingProbe::noticeUnloadedClasses).
  ClassLoadingProbe::flushUnloadedClassesToDB();
  if (set.hasBuiltIn(CPUPROFILING_TABLE_ID)) correctWallTimes();
  if (set.hasBuiltIn(MONITOR_TABLE_ID)) writeMonitorDuration(db);
  if (set.hasBuiltIn(PROPERTIES_TABLE_ID)) {
    writeDroppedRows(db);
    writeAllocationSettings(db);
  }
}

}  // namespace

int sinceStampsNeeded(const TableSet& set) {
  int needed = set.getBound() > 0 ? set.getBound() : 0;
  for (int id = TableSet::kBuiltInTableCount - 1; id >= needed; id--) {
    if (set.hasBuiltIn(id)) return id + 1;
  }
  return needed;
}

void writeTables(JNIEnv* jni, DB* db, AbstractWriter& writer, const TableSet& set, int progressFrom,
                 int progressTo, Progress* progress, const int* sinceStamps, bool withTags,
                 InstanceCounting* instanceCounting) {
  KASSERT_TEXT(progress != nullptr, "progress");
  if (db == ourDB) refreshLiveData(jni, db, set, instanceCounting);

  int count = 0;
  TableIterator counter(set, db->myTables);
  while (counter.hasNext()) {
    counter.next();
    count++;
  }
  // An empty set writes nothing (and divides by nothing).
  if (count == 0) return;
  int step = (progressTo - progressFrom) / count;

  int from = progressFrom;
  TableIterator it(set, db->myTables);
  while (it.hasNext()) {
    int id = it.next();
    if (withTags) writer.writeByte(SnapshotFormat::kTableRecord);
    writer.writeInt(id);
    db->myTables[id]->writeTable(writer, sinceStamps == nullptr ? 0 : sinceStamps[id], from, from + step, progress);
    from += step;
  }
}

void writeAllTables(JNIEnv* jni, DB* db, AbstractWriter& writer, int progressFrom, int progressTo,
                    Progress* progress, InstanceCounting* instanceCounting) {
  KASSERT_TEXT(progress != nullptr, "progress");
  writeTables(jni, db, writer, TableSet(TableSet::kSnapshotMask, TableSet::kSlotCount), progressFrom, progressTo,
              progress, nullptr, true, instanceCounting);
}
