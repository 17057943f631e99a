// The Core data natives that feed the tables which snapshot files and the
// table stream carry: telemetry samples, properties by row, snapshot notes
// and generations. (The clock, host-id, log, statistics and property-by-name
// natives live with the other Core natives in agent/.)
//
// Threads and locks: each native holds ourLock for its whole work (the note
// native through addSnapshotInfo). Arrays and indexes that come from Java
// are checked: a bad request raises an exception instead of stopping the
// profiled application.

#include <jni.h>

#include "agent/CoreNatives.h"
#include "database/DB.h"
#include "database/StringPool.h"
#include "engines/CPUSampler.h"
#include "engines/ClassLoadingProbe.h"
#include "engines/Generations.h"
#include "foundation/UptimeProvider.h"
#include "foundation/Globals.h"
#include "foundation/JNIHelpers.h"
#include "foundation/KLock.h"
#include "snapshot/SnapshotNotes.h"

namespace {

// Columns of a telemetry record after the stamp.
constexpr int TELE_FIELD_COUNT = 17;
// Trimming runs on every 20th sample and frees whole chunks only.
constexpr int kTrimInterval = 20;

void throwIllegalArgument(JNIEnv* jni, const char* message) {
  if (jni->ExceptionCheck()) return;
  jclass exceptionClass = jni->FindClass("java/lang/IllegalArgumentException");
  if (exceptionClass == nullptr) return;
  jni->ThrowNew(exceptionClass, message);
  jni->DeleteLocalRef(exceptionClass);
}

// Reads a whole int array from Java into out (resized); false when null.
bool readIntArray(JNIEnv* jni, jintArray array, KVector<jint>& out) {
  out.clear();
  if (array == nullptr) return false;
  int length = jni->GetArrayLength(array);
  for (int i = 0; i < length; i++) out.add(0);
  if (length > 0) jni->GetIntArrayRegion(array, 0, length, out.data());
  return true;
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

void JNICALL Java_com_corvane_runtime_Core_storeTelemetryRecord(JNIEnv* jni, jclass, jintArray propertyValues,
                                                                jintArray values, jintArray extKeys,
                                                                jintArray extValues) {
  KVector<jint> properties(32), columns(TELE_FIELD_COUNT), keys(16), extras(16);
  bool complete = readIntArray(jni, propertyValues, properties) && readIntArray(jni, values, columns) &&
                  readIntArray(jni, extKeys, keys) && readIntArray(jni, extValues, extras);
  if (!complete || columns.size() != TELE_FIELD_COUNT || keys.size() != extras.size()) {
    throwIllegalArgument(jni, "telemetry record: 17 values and extension arrays of equal length expected");
    return;
  }

  LockHolder holder(&ourLock, LOCK_PLACE);
  DB* db = ourDB;
  ClassLoadingProbe::flushUnloadedClassesToDB();
  storeProperties(db, properties);

  int index = db->telemetryTable->getIndexPool().nextIndex();
  if (index < 0) return;  // ids exhausted: the sample is dropped
  trimTelemetry(db, index);
  TelemetryRecord* record = db->telemetryTable->getRecord(index);
  record->stamp = db->myCurrentStamp;
  for (int c = 0; c < TELE_FIELD_COUNT; c++) record->columns[c] = columns.get(c);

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

void JNICALL Java_com_corvane_runtime_Core_addSnapshotInfo(JNIEnv* jni, jclass, jstring text, jlong value) {
  addSnapshotInfo(createUTFKStringFromJString(jni, text).c_str(), value);
}

jint JNICALL Java_com_corvane_runtime_Core_advanceGeneration0(JNIEnv* jni, jclass, jint value, jstring description) {
  KString text = createUTFKStringFromJString(jni, description);
  LockHolder holder(&ourLock, LOCK_PLACE);
  Generations::advanceGeneration(jni, value, text);
  return Generations::getCurrentGenerationID();
}

void JNICALL Java_com_corvane_runtime_Core_setPropertyByRecordIndex(JNIEnv* jni, jclass, jint recordIndex, jint value) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  PropertyRecord* record = recordIndex < 0 ? nullptr : ourDB->propertiesTable->getRecord(recordIndex);
  if (record == nullptr) {
    throwException(jni, "recordIndex >= 0", recordIndex, 0);
    return;
  }
  if (record->value != value) {
    record->value = value;
    record->stamp = ourDB->myCurrentStamp;
  }
}
