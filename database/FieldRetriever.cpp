#include "database/FieldRetriever.h"

#include "database/DB.h"

namespace {

template <typename R, DBTable<R>* DB::*Table, typename F, F R::*Field>
void* fieldAt(DB* db, int recordIndex) {
  R* record = (db->*Table)->getRecord(recordIndex);
  return record == nullptr ? nullptr : &(record->*Field);
}

}  // namespace

#define CVP_FIELD(table, tableId, R, field)                                                                   \
  {&fieldAt<R, &DB::table, decltype(R::field), &R::field>, tableId, (int)sizeof(R::field), #table "." #field}

const FieldAccessor ourFieldRetriever[DB::FIELD_COUNT] = {
    CVP_FIELD(stringTable, STRING_TABLE_ID, StringRecord, body),                     // 0
    CVP_FIELD(threadTable, THREAD_TABLE_ID, ThreadRecord, nameSid),                  // 1
    CVP_FIELD(threadTable, THREAD_TABLE_ID, ThreadRecord, groupSid),                 // 2
    CVP_FIELD(threadTable, THREAD_TABLE_ID, ThreadRecord, indexForTFI),              // 3
    CVP_FIELD(threadTable, THREAD_TABLE_ID, ThreadRecord, trn),                      // 4
    CVP_FIELD(threadTable, THREAD_TABLE_ID, ThreadRecord, nativeId),                 // 5
    CVP_FIELD(methodTable, METHOD_TABLE_ID, MethodRecord, nameSid),                  // 6
    CVP_FIELD(methodTable, METHOD_TABLE_ID, MethodRecord, signatureSid),             // 7
    CVP_FIELD(methodTable, METHOD_TABLE_ID, MethodRecord, classSid),                 // 8
    CVP_FIELD(methodTable, METHOD_TABLE_ID, MethodRecord, flags),                    // 9
    CVP_FIELD(threadFrameTable, THREADFRAME_TABLE_ID, ThreadFrameRecord, indexForTFI),  // 10
    CVP_FIELD(threadFrameTable, THREADFRAME_TABLE_ID, ThreadFrameRecord, frame),     // 11
    CVP_FIELD(j2eeTable, J2EE_TABLE_ID, J2EERecord, trn),                            // 12
    CVP_FIELD(j2eeTable, J2EE_TABLE_ID, J2EERecord, frame),                          // 13
    CVP_FIELD(j2eeTable, J2EE_TABLE_ID, J2EERecord, textSid),                        // 14
    CVP_FIELD(j2eeTable, J2EE_TABLE_ID, J2EERecord, type),                           // 15
    CVP_FIELD(j2eeTable, J2EE_TABLE_ID, J2EERecord, time),                           // 16
    CVP_FIELD(j2eeTable, J2EE_TABLE_ID, J2EERecord, count),                          // 17
    CVP_FIELD(monitorTable, MONITOR_TABLE_ID, MonitorRecord, trn),                   // 18
    CVP_FIELD(monitorTable, MONITOR_TABLE_ID, MonitorRecord, frame),                 // 19
    CVP_FIELD(monitorTable, MONITOR_TABLE_ID, MonitorRecord, ownerTrn),              // 20
    CVP_FIELD(monitorTable, MONITOR_TABLE_ID, MonitorRecord, classSid),              // 21
    CVP_FIELD(monitorTable, MONITOR_TABLE_ID, MonitorRecord, time),                  // 22
    CVP_FIELD(monitorTable, MONITOR_TABLE_ID, MonitorRecord, count),                 // 23
    CVP_FIELD(cpuProfilingTable, CPUPROFILING_TABLE_ID, CPUProfilingRecord, time),   // 24
    CVP_FIELD(cpuProfilingTable, CPUPROFILING_TABLE_ID, CPUProfilingRecord, count),  // 25
    CVP_FIELD(instanceCountsTable, INSTANCECOUNTS_TABLE_ID, InstanceCountsRecord, classSid),  // 26
    CVP_FIELD(instanceCountsTable, INSTANCECOUNTS_TABLE_ID, InstanceCountsRecord, count),     // 27
    CVP_FIELD(instanceCountsTable, INSTANCECOUNTS_TABLE_ID, InstanceCountsRecord, bytes),     // 28
    CVP_FIELD(frameTable, FRAME_TABLE_ID, FrameRecord, parent),                      // 29
    CVP_FIELD(frameTable, FRAME_TABLE_ID, FrameRecord, method),                      // 30
    CVP_FIELD(frameTable, FRAME_TABLE_ID, FrameRecord, firstChild),                  // 31
    CVP_FIELD(frameTable, FRAME_TABLE_ID, FrameRecord, nextSibling),                 // 32
    CVP_FIELD(snapshotTable, SNAPSHOT_TABLE_ID, SnapshotRecord, textSid),            // 33
    CVP_FIELD(snapshotTable, SNAPSHOT_TABLE_ID, SnapshotRecord, value),              // 34
    CVP_FIELD(allocInfoTable, ALLOCINFO_TABLE_ID, AllocInfoRecord, count),           // 35
    CVP_FIELD(allocInfoTable, ALLOCINFO_TABLE_ID, AllocInfoRecord, bytes),           // 36
    CVP_FIELD(allocatorTable, ALLOCATOR_TABLE_ID, AllocatorRecord, trn),             // 37
    CVP_FIELD(allocatorTable, ALLOCATOR_TABLE_ID, AllocatorRecord, frame),           // 38
    CVP_FIELD(allocatorTable, ALLOCATOR_TABLE_ID, AllocatorRecord, objectIndex),     // 39
    CVP_FIELD(generationTable, GENERATION_TABLE_ID, GenerationRecord, generation),   // 40
    CVP_FIELD(generationTable, GENERATION_TABLE_ID, GenerationRecord, descriptionSid),  // 41
    CVP_FIELD(generationTable, GENERATION_TABLE_ID, GenerationRecord, uptimeMs),     // 42
    CVP_FIELD(propertiesTable, PROPERTIES_TABLE_ID, PropertyRecord, nameSid),        // 43
    CVP_FIELD(propertiesTable, PROPERTIES_TABLE_ID, PropertyRecord, value),          // 44
    CVP_FIELD(threadStateTable, THREADSTATE_TABLE_ID, ThreadStateRecord, trn),       // 45
    CVP_FIELD(threadStateTable, THREADSTATE_TABLE_ID, ThreadStateRecord, frame),     // 46
    CVP_FIELD(threadStateTable, THREADSTATE_TABLE_ID, ThreadStateRecord, state),     // 47
    CVP_FIELD(threadStateTable, THREADSTATE_TABLE_ID, ThreadStateRecord, cpuTimeNs),  // 48
    CVP_FIELD(exceptionTable, EXCEPTION_TABLE_ID, ExceptionRecord, trn),             // 49
    CVP_FIELD(exceptionTable, EXCEPTION_TABLE_ID, ExceptionRecord, throwFrame),      // 50
    CVP_FIELD(exceptionTable, EXCEPTION_TABLE_ID, ExceptionRecord, catchFrame),      // 51
    CVP_FIELD(exceptionTable, EXCEPTION_TABLE_ID, ExceptionRecord, classSid),        // 52
    CVP_FIELD(exceptionTable, EXCEPTION_TABLE_ID, ExceptionRecord, count),           // 53
    CVP_FIELD(telemetryExtTable, TELE_EXT_TABLE_ID, TelemetryExtRecord, keySid),     // 54
    CVP_FIELD(telemetryExtTable, TELE_EXT_TABLE_ID, TelemetryExtRecord, value),      // 55
};

#undef CVP_FIELD
