// The front end's database natives for database objects, strings and
// tables by id ("Java_com_corvane_Natives_dbN...").
//
// Thread contract: they run on the caller's thread; each holds its
// database (pinned and locked through the handle registry, DBNativeHandles.h)
// for the call, so the natives of one database run one at a time and a
// database deleted meanwhile is freed when the last of them returns.
// Every argument is checked before the database is touched
// (DBNativeChecks.h); a wrong one becomes a Java RuntimeException and the
// native returns 0 / null.

#include <jni.h>

#include <memory>

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/JNIHelpers.h"
#include "frontend/DBNativeChecks.h"
#include "frontend/DBNativeHandles.h"

using namespace dbnatives;

// ---- Database objects

extern "C" JNIEXPORT jlong JNICALL Java_com_corvane_Natives_dbNcreateNativeDatabaseImpl(JNIEnv* env, jobject,
                                                                                        jint telemetryLimit,
                                                                                        jint probeTableLengthLimit) {
  return guardAllocation(env, static_cast<jlong>(0), [&]() -> jlong {
    std::unique_ptr<DB> db(new DB(telemetryLimit, probeTableLengthLimit));
    jlong handle = DBNativeHandles::add(db.get());
    db.release();
    return handle;
  });
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNdeleteNativeDatabaseImpl(JNIEnv* env, jobject,
                                                                                       jlong handle) {
  if (handle == 0) return;
  // A native still working on the database on another thread keeps it
  // until it returns; the handle is dead from here on.
  if (!DBNativeHandles::remove(handle)) throwUnknownDatabase(env, handle);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_corvane_Natives_dbNgetDatabaseStatisticsImpl(JNIEnv* env, jobject,
                                                                                           jlong handle) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr) return nullptr;
  return guardAllocation(env, static_cast<jstring>(nullptr), [&] { return newStringUTF(env, db->getStatistics()); });
}

// ---- Strings

extern "C" JNIEXPORT jstring JNICALL Java_com_corvane_Natives_dbNgetStringImpl(JNIEnv* env, jobject, jlong handle,
                                                                               jint stringId) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkRecordIndex(env, "stringId", stringId)) return nullptr;
  return guardAllocation(env, static_cast<jstring>(nullptr), [&] {
    // newStringUTF gives null for a row without a body.
    return newStringUTF(env, db->stringTable->getRecord(stringId)->body);
  });
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNsetStringImpl(JNIEnv* env, jobject, jlong handle,
                                                                            jint stringId, jstring text) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr) return;
  // Id 0 means "no string" everywhere in the database; a body there would
  // break the string collector's invariant.
  if (stringId <= 0) {
    throwException(env, "stringId > 0", stringId, 0);
    return;
  }
  if (!checkRecordIndex(env, "stringId", stringId)) return;
  guardAllocation(env, [&] {
    KString utf = createUTFKStringFromJString(env, text);  // "" for null
    db->stringPool->setDBIndex(utf.c_str(), stringId);
  });
}

extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetStrIDImpl(JNIEnv* env, jobject, jlong handle,
                                                                           jstring text, jboolean create) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || text == nullptr) return 0;
  return guardAllocation(env, 0, [&] {
    KString utf = createUTFKStringFromJString(env, text);
    return db->stringPool->getDBIndex(utf.c_str(), create == JNI_TRUE);
  });
}

// ---- Tables by id (built-in and user tables alike)

extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetTableCapacityImpl(JNIEnv* env, jobject, jlong handle,
                                                                                   jint table) {
  DatabaseUse db = checkedDatabase(env, handle);
  AbstractTable* t = db == nullptr ? nullptr : checkedTable(env, db, table);
  return t == nullptr ? 0 : t->getCapacity();
}

extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetTableMinIndexImpl(JNIEnv* env, jobject, jlong handle,
                                                                                   jint table) {
  DatabaseUse db = checkedDatabase(env, handle);
  AbstractTable* t = db == nullptr ? nullptr : checkedTable(env, db, table);
  return t == nullptr ? 0 : t->getMinIndex();
}

extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetRecordModificationStampImpl(JNIEnv* env, jobject,
                                                                                             jlong handle, jint table,
                                                                                             jint recordIndex) {
  DatabaseUse db = checkedDatabase(env, handle);
  AbstractTable* t = db == nullptr ? nullptr : checkedTable(env, db, table);
  if (t == nullptr || !checkRecordIndex(env, "recordIndex", recordIndex)) return 0;
  return t->getRecordModificationStamp(recordIndex);
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNsetRecordModificationStampImpl(JNIEnv* env, jobject,
                                                                                             jlong handle, jint table,
                                                                                             jint recordIndex,
                                                                                             jint stamp) {
  DatabaseUse db = checkedDatabase(env, handle);
  AbstractTable* t = db == nullptr ? nullptr : checkedTable(env, db, table);
  if (t == nullptr || !checkRecordIndex(env, "recordIndex", recordIndex)) return;
  guardAllocation(env, [&] { t->setRecordModificationStamp(recordIndex, stamp); });
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNclearTableImpl(JNIEnv* env, jobject, jlong handle,
                                                                             jint table) {
  DatabaseUse db = checkedDatabase(env, handle);
  AbstractTable* t = db == nullptr ? nullptr : checkedTable(env, db, table);
  if (t == nullptr) return;
  // The string table's bodies belong to the pool, which clears it.
  if (t == db->stringTable) {
    db->stringPool->clearStrings();
  } else {
    t->clearTable();
  }
}

extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetNextIndexFromPoolImpl(JNIEnv* env, jobject,
                                                                                       jlong handle, jint table) {
  DatabaseUse db = checkedDatabase(env, handle);
  AbstractTable* t = db == nullptr ? nullptr : checkedTable(env, db, table);
  if (t == nullptr) return 0;
  return t->getIndexPool().nextIndex();
}
