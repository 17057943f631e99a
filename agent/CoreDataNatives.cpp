// The Core data natives that feed the tables which snapshot files and the
// table stream carry: telemetry samples, properties by row, snapshot notes
// and generations. (The clock, host-id, log, statistics and property-by-name
// natives are in CoreNatives.cpp.) The work is done by the engines and the
// snapshot notes; these natives check and convert what Java hands over.
//
// Threads and locks: each native holds ourLock for its whole work (the note
// native through addSnapshotInfo). Arrays and indexes that come from Java
// are checked: a bad request raises an exception instead of stopping the
// profiled application.

#include <jni.h>

#include "agent/CoreNatives.h"
#include "database/DB.h"
#include "engines/Generations.h"
#include "engines/TelemetrySamples.h"
#include "foundation/Globals.h"
#include "foundation/JNIHelpers.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"
#include "snapshot/SnapshotNotes.h"

namespace {

// Reads a whole int array from Java into out (resized); false when null.
bool readIntArray(JNIEnv* jni, jintArray array, KVector<jint>& out) {
  out.clear();
  if (array == nullptr) return false;
  int length = jni->GetArrayLength(array);
  for (int i = 0; i < length; i++) out.add(0);
  if (length > 0) jni->GetIntArrayRegion(array, 0, length, out.data());
  return true;
}

}  // namespace

void JNICALL Java_com_corvane_runtime_Core_storeTelemetryRecord(JNIEnv* jni, jclass, jintArray propertyValues,
                                                                jintArray values, jintArray extKeys,
                                                                jintArray extValues) {
  KVector<jint> properties(32), columns(kTelemetryColumnCount), keys(16), extras(16);
  bool complete = readIntArray(jni, propertyValues, properties) && readIntArray(jni, values, columns) &&
                  readIntArray(jni, extKeys, keys) && readIntArray(jni, extValues, extras);
  if (!complete || columns.size() != kTelemetryColumnCount || keys.size() != extras.size()) {
    throwIllegalArgument(jni, "telemetry record: 17 values and extension arrays of equal length expected");
    return;
  }

  storeTelemetrySample(jni, properties, columns, keys, extras);
}

void JNICALL Java_com_corvane_runtime_Core_addSnapshotInfo(JNIEnv* jni, jclass, jstring text, jlong value) {
  addSnapshotInfo(createUTFKStringFromJString(jni, text).c_str(), value);
}

jint JNICALL Java_com_corvane_runtime_Core_advanceGeneration0(JNIEnv* jni, jclass, jint value, jstring description) {
  KString text = createUTFKStringFromJString(jni, description);
  LockHolder holder(&ourLock, LOCK_PLACE);
  KString failure = Generations::advanceGeneration(jni, value, text);
  // The generation is open all the same; only its marks are incomplete.
  if (!failure.empty()) Logger::message(KString("generation not marked on every object: ") + failure);
  return Generations::getCurrentGenerationID();
}

void JNICALL Java_com_corvane_runtime_Core_setPropertyByRecordIndex(JNIEnv* jni, jclass, jint recordIndex, jint value) {
  // The refusals are thrown with ourLock let go: an exception's constructor
  // is Java code.
  if (recordIndex < 0) {
    throwException(jni, "recordIndex >= 0", recordIndex, 0);
    return;
  }
  int capacity = 0;
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    // Rows come from findPropertyRecordIndex, which creates them: a row
    // beyond the capacity is one no caller was given, and growing the table
    // to it would allocate for nothing (or fail an assertion past the
    // largest id).
    capacity = ourDB->propertiesTable->getCapacity();
    if (recordIndex < capacity) {
      PropertyRecord* record = ourDB->propertiesTable->getRecord(recordIndex);
      if (record->value != value) {
        record->value = value;
        record->stamp = ourDB->myCurrentStamp;
      }
      return;
    }
  }
  throwException(jni, "recordIndex < capacity", recordIndex, capacity);
}
