// The front end's database natives that read and write single fields of
// built-in tables: typed fields by field id, thread-frame rows, telemetry
// values (with the trimming of old samples) and properties.
//
// Thread contract: as every dbN native, on the caller's thread holding its
// database through the handle registry (one native per database at a
// time). Rows are reached with creating lookups (dbNgetTeleValueImpl
// excepted) and nothing here stamps what it writes: the front end stamps
// rows itself.

#include <jni.h>

#include "database/DB.h"
#include "foundation/JNIHelpers.h"
#include "frontend/DBNativeChecks.h"

using namespace dbnatives;

namespace {

// Samples are trimmed only when a sample's first column is written for a
// row id that is a multiple of this.
constexpr int kTrimEvery = 20;

bool checkTeleColumn(JNIEnv* env, jint column) {
  if (!checkNotNegative(env, "column", column)) return false;
  if (column < TelemetryRecord::kColumns) return true;
  throwException(env, "column < 17", column, TelemetryRecord::kColumns);
  return false;
}

// Drops the samples wholly below recordIndex - limit, rounded down to whole
// chunks, together with the thread states and extra values of the dropped
// samples: the oldest kept sample names its first "threadstate" and
// "tele_ext" rows.
void trimTelemetry(DB* db, int recordIndex) {
  int limit = db->myTelemetryLimit;
  // -1 means no limit. Any other negative limit is meaningless: taken as it
  // stands it would free the chunk of the very sample being written (and
  // overflow for large values), so it counts as no limit as well.
  if (limit < 0 || recordIndex <= limit || recordIndex % kTrimEvery != 0) return;
  int first = db->telemetryTable->getRecords().clearFirstChunks(recordIndex - limit);
  TelemetryRecord* oldest = db->telemetryTable->getRecord(first);
  db->threadStateTable->getRecords().clearFirstChunks(oldest->columns[14]);
  oldest = db->telemetryTable->getRecord(first);
  db->telemetryExtTable->getRecords().clearFirstChunks(oldest->columns[16]);
}

}  // namespace

// ---- Typed fields of built-in tables

extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetIntFieldImpl(JNIEnv* env, jobject, jlong handle,
                                                                              jint fieldID, jint recordIndex) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkField(env, fieldID, recordIndex, 4)) return 0;
  return guardAllocation(env, 0, [&] { return db->getIntField(fieldID, recordIndex); });
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNsetIntFieldImpl(JNIEnv* env, jobject, jlong handle,
                                                                              jint fieldID, jint recordIndex,
                                                                              jint value) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkField(env, fieldID, recordIndex, 4)) return;
  guardAllocation(env, [&] { db->setIntField(fieldID, recordIndex, value); });
}

extern "C" JNIEXPORT jlong JNICALL Java_com_corvane_Natives_dbNgetLongFieldImpl(JNIEnv* env, jobject, jlong handle,
                                                                                jint fieldID, jint recordIndex) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkField(env, fieldID, recordIndex, 8)) return 0;
  return guardAllocation(env, static_cast<jlong>(0), [&]() -> jlong { return db->getLongField(fieldID, recordIndex); });
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNsetLongFieldImpl(JNIEnv* env, jobject, jlong handle,
                                                                               jint fieldID, jint recordIndex,
                                                                               jlong value) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkField(env, fieldID, recordIndex, 8)) return;
  guardAllocation(env, [&] { db->setLongField(fieldID, recordIndex, value); });
}

// ---- Thread-frame rows

extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetTFIThreadIndexForTFIImpl(JNIEnv* env, jobject,
                                                                                          jlong handle, jint tfi) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkRecordIndex(env, "tfi", tfi)) return 0;
  return guardAllocation(env, 0, [&] { return db->threadFrameTable->getRecord(tfi)->indexForTFI; });
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNsetTFIThreadIndexForTFIImpl(JNIEnv* env, jobject,
                                                                                          jlong handle, jint tfi,
                                                                                          jint value) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkRecordIndex(env, "tfi", tfi) || !checkIndexForTFI(env, value)) {
    return;
  }
  guardAllocation(env, [&] { db->threadFrameTable->getRecord(tfi)->indexForTFI = value; });
}

extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetTFIFrameIDImpl(JNIEnv* env, jobject, jlong handle,
                                                                                jint tfi) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkRecordIndex(env, "tfi", tfi)) return 0;
  return guardAllocation(env, 0, [&] { return db->threadFrameTable->getRecord(tfi)->frame; });
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNsetTFIFrameIDImpl(JNIEnv* env, jobject, jlong handle,
                                                                                jint tfi, jint value) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkRecordIndex(env, "tfi", tfi) || !checkFrame(env, value)) {
    return;
  }
  guardAllocation(env, [&] { db->threadFrameTable->getRecord(tfi)->frame = value; });
}

// ---- Telemetry

extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetTeleValueImpl(JNIEnv* env, jobject, jlong handle,
                                                                               jint recordIndex, jint column) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkRecordIndex(env, "recordIndex", recordIndex) || !checkTeleColumn(env, column)) {
    return 0;
  }
  // The one reader that does not create: an absent sample reads 0 and
  // stays absent.
  const TelemetryRecord* sample = db->telemetryTable->findRecord(recordIndex);
  return sample == nullptr ? 0 : sample->columns[column];
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNsetTeleValueImpl(JNIEnv* env, jobject, jlong handle,
                                                                               jint recordIndex, jint column,
                                                                               jint value) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkRecordIndex(env, "recordIndex", recordIndex) || !checkTeleColumn(env, column)) {
    return;
  }
  guardAllocation(env, [&] {
    if (column == 0) trimTelemetry(db, recordIndex);
    db->telemetryTable->getRecord(recordIndex)->columns[column] = value;
  });
}

// ---- Properties

extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetPropertyNameImpl(JNIEnv* env, jobject, jlong handle,
                                                                                  jint recordIndex) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkRecordIndex(env, "recordIndex", recordIndex)) return 0;
  return guardAllocation(env, 0, [&] { return db->propertiesTable->getRecord(recordIndex)->nameSid; });
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNsetPropertyNameImpl(JNIEnv* env, jobject, jlong handle,
                                                                                  jint recordIndex, jint nameSid) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkRecordIndex(env, "recordIndex", recordIndex)) return;
  guardAllocation(env, [&] { db->propertiesTable->getRecord(recordIndex)->nameSid = nameSid; });
}

extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetPropertyValueImpl(JNIEnv* env, jobject, jlong handle,
                                                                                   jint recordIndex) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkRecordIndex(env, "recordIndex", recordIndex)) return 0;
  return guardAllocation(env, 0, [&] { return db->propertiesTable->getRecord(recordIndex)->value; });
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNsetPropertyValueImpl(JNIEnv* env, jobject, jlong handle,
                                                                                   jint recordIndex, jint value) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkRecordIndex(env, "recordIndex", recordIndex)) return;
  guardAllocation(env, [&] { db->propertiesTable->getRecord(recordIndex)->value = value; });
}
