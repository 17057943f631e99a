#include "engines/TelemetrySamples.h"

#include <cstdint>

#include "database/DB.h"
#include "engines/CPUSampler.h"
#include "engines/ClassLoadingProbe.h"
#include "foundation/Globals.h"
#include "foundation/KLock.h"
#include "foundation/UptimeProvider.h"

namespace {

// Trimming runs on every 20th sample and frees whole chunks only.
constexpr int kTrimInterval = 20;

ProcessMemoryCounters ourProcessMemoryCounters = nullptr;

jint clampToInt(int64_t value) {
  return value > INT32_MAX ? INT32_MAX : static_cast<jint>(value);
}

void storeProperties(DB* db, const KVector<jint>& values) {
  for (int i = 0; i < values.size(); i++) {
    PropertyRecord* record = db->propertiesTable->getRecord(i);
    if (record != nullptr && record->value != values.get(i)) {
      record->value = values.get(i);
      record->stamp = db->myCurrentStamp;
    }
  }
}

// Keeps at least myTelemetryLimit samples: drops the whole chunks below the
// oldest kept sample, with the thread states and extension rows that the
// dropped samples own.
void trimTelemetry(DB* db, int newIndex) {
  int limit = db->myTelemetryLimit;
  if (limit == -1 || newIndex <= limit || newIndex % kTrimInterval != 0) return;
  int first = db->telemetryTable->getRecords().clearFirstChunks(newIndex - limit);
  TelemetryRecord* oldest = db->telemetryTable->getRecord(first);
  if (oldest == nullptr) return;
  db->threadStateTable->getRecords().clearFirstChunks(oldest->columns[14]);
  db->telemetryExtTable->getRecords().clearFirstChunks(oldest->columns[16]);
}

}  // namespace

void setProcessMemoryCounters(ProcessMemoryCounters counters) {
  ourProcessMemoryCounters = counters;
}

void storeTelemetrySample(JNIEnv* jni, const KVector<jint>& properties, const KVector<jint>& columns,
                          const KVector<jint>& keys, const KVector<jint>& extras) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  DB* db = ourDB;
  ClassLoadingProbe::flushUnloadedClassesToDB();
  storeProperties(db, properties);

  int index = db->telemetryTable->getIndexPool().nextIndex();
  if (index < 0) return;  // ids exhausted: the sample is dropped
  trimTelemetry(db, index);
  TelemetryRecord* record = db->telemetryTable->getRecord(index);
  record->stamp = db->myCurrentStamp;
  for (int c = 0; c < kTelemetryColumnCount; c++) record->columns[c] = columns.get(c);

  // Columns 3 and 4: the process's memory as the system counts it.
  int64_t workingSetKiB = 0;
  int64_t pageFileKiB = 0;
  if (ourProcessMemoryCounters != nullptr && ourProcessMemoryCounters(&workingSetKiB, &pageFileKiB)) {
    record->columns[2] = clampToInt(workingSetKiB);
    record->columns[3] = clampToInt(pageFileKiB);
  }

  // Columns 14 and 15: the thread states of this sample.
  sampleThreadStatesJVMTI(jni, (ourStatus & STACK_TELEMETRY) != 0, &record->columns[14], &record->columns[13]);

  // Columns 16 and 17: the extension rows. A first key of 0 means none.
  record->columns[16] = db->telemetryExtTable->getIndexPool().peekNextIndex();
  record->columns[15] = 0;
  for (int i = 0; i < keys.size() && keys.get(0) != 0; i++) {
    int row = db->telemetryExtTable->getIndexPool().nextIndex();
    TelemetryExtRecord* ext = db->telemetryExtTable->getRecord(row);
    if (ext == nullptr) break;
    ext->keySid = keys.get(i);
    ext->value = extras.get(i);
    ext->stamp = db->myCurrentStamp;
    record->columns[15]++;
  }

  record->columns[12] = (int)(ourUptimeProvider.getUptimeMs() / 100);
}
