// The front end's user-table natives: creating a table from its description
// and reading and writing its typed columns.
//
// Thread contract: as every dbN native, on the caller's thread holding its
// database through the handle registry (one native per database at a
// time). Rows are reached with creating lookups and are not stamped here.

#include <jni.h>

#include "database/DB.h"
#include "database/UserTable.h"
#include "foundation/JNIHelpers.h"
#include "frontend/DBNativeChecks.h"

using namespace dbnatives;

namespace {

// The table, row and column of one typed column access, each checked; null
// (with the Java exception thrown) when any of them is wrong.
UserTable* checkedCell(JNIEnv* env, jlong handle, jint table, jint recordIndex, jint columnIndex, int type) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr) return nullptr;
  // The table is checked first because the row and column checks need it, and the || chain stops
  // at the first failure, so each call throws at most one Java exception.
  UserTable* t = checkedUserTable(env, db, table);
  // checkColumn is given the type the calling native expects: the int getter passes
  // COLUMN_TYPE_INT, so a long column at that index is refused before any row is reached.
  if (t == nullptr || !checkRecordIndex(env, "recordIndex", recordIndex) || !checkColumn(env, t, columnIndex, type)) {
    return nullptr;
  }
  return t;
}

}  // namespace

// Returns the id that createUserTableByDescription yields. The Java string is converted inside the
// guarded lambda, so an allocation made during that conversion falls under the same guard as the
// table creation.
extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNcreateUserTableImpl(JNIEnv* env, jobject, jlong handle,
                                                                                  jstring description) {
  DatabaseUse db = checkedDatabase(env, handle);
  // A handle that names no open database returns 0, with checkedDatabase's exception left pending.
  if (db == nullptr) return 0;
  return guardAllocation(env, 0, [&] {
    // Negative results (no slot, malformed description) go to Java as they are.
    return db->createUserTableByDescription(createUTFKStringFromJString(env, description));
  });
}

// Like every column accessor below, it runs checkedCell, returns the default when that gives null,
// and then reaches the record under guardAllocation.
extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetUserTableIntColumnImpl(JNIEnv* env, jobject,
                                                                                        jlong handle, jint table,
                                                                                        jint recordIndex,
                                                                                        jint columnIndex) {
  UserTable* t = checkedCell(env, handle, table, recordIndex, columnIndex, COLUMN_TYPE_INT);
  if (t == nullptr) return 0;
  // getRecord is a creating lookup, so even a read can grow the table to reach recordIndex; this
  // is why reads run under guardAllocation just as writes do.
  return guardAllocation(env, 0, [&] { return t->getIntColumn(t->getRecord(recordIndex), columnIndex); });
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNsetUserTableIntColumnImpl(JNIEnv* env, jobject,
                                                                                        jlong handle, jint table,
                                                                                        jint recordIndex,
                                                                                        jint columnIndex, jint value) {
  UserTable* t = checkedCell(env, handle, table, recordIndex, columnIndex, COLUMN_TYPE_INT);
  if (t == nullptr) return;
  // The row is found or created and then written within one guarded call.
  guardAllocation(env, [&] { t->setIntColumn(t->getRecord(recordIndex), columnIndex, value); });
}

extern "C" JNIEXPORT jlong JNICALL Java_com_corvane_Natives_dbNgetUserTableLongColumnImpl(JNIEnv* env, jobject,
                                                                                          jlong handle, jint table,
                                                                                          jint recordIndex,
                                                                                          jint columnIndex) {
  UserTable* t = checkedCell(env, handle, table, recordIndex, columnIndex, COLUMN_TYPE_LONG);
  if (t == nullptr) return 0;
  // The explicit jlong default and lambda return type keep both sides of guardAllocation as jlong,
  // matching how dbNgetLongFieldImpl is written.
  return guardAllocation(env, static_cast<jlong>(0),
                         [&]() -> jlong { return t->getLongColumn(t->getRecord(recordIndex), columnIndex); });
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNsetUserTableLongColumnImpl(
    JNIEnv* env, jobject, jlong handle, jint table, jint recordIndex, jint columnIndex, jlong value) {
  UserTable* t = checkedCell(env, handle, table, recordIndex, columnIndex, COLUMN_TYPE_LONG);
  if (t == nullptr) return;
  // When checkedCell returns null, nothing is written and its Java exception stays pending for the
  // caller.
  guardAllocation(env, [&] { t->setLongColumn(t->getRecord(recordIndex), columnIndex, value); });
}

extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetUserTableStringColumnImpl(JNIEnv* env, jobject,
                                                                                           jlong handle, jint table,
                                                                                           jint recordIndex,
                                                                                           jint columnIndex) {
  UserTable* t = checkedCell(env, handle, table, recordIndex, columnIndex, COLUMN_TYPE_STRING);
  if (t == nullptr) return 0;
  // A string column holds a string id, which is handed to Java as an int; no text is read here.
  return guardAllocation(env, 0, [&] { return t->getStringColumn(t->getRecord(recordIndex), columnIndex); });
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNsetUserTableStringColumnImpl(
    JNIEnv* env, jobject, jlong handle, jint table, jint recordIndex, jint columnIndex, jint stringId) {
  UserTable* t = checkedCell(env, handle, table, recordIndex, columnIndex, COLUMN_TYPE_STRING);
  // The id check runs after checkedCell, so a wrong table, row or column is reported before a bad
  // id. An id such as -1 throws, and nothing is written.
  if (t == nullptr || !checkNotNegative(env, "stringId", stringId)) return;
  guardAllocation(env, [&] { t->setStringColumn(t->getRecord(recordIndex), columnIndex, stringId); });
}

extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetUserTableForeignKeyColumnImpl(JNIEnv* env, jobject,
                                                                                               jlong handle, jint table,
                                                                                               jint recordIndex,
                                                                                               jint columnIndex) {
  UserTable* t = checkedCell(env, handle, table, recordIndex, columnIndex, COLUMN_TYPE_FOREIGN_KEY);
  if (t == nullptr) return 0;
  // Reads the foreign-key value from the found-or-created row exactly as getForeignKeyColumn
  // returns it.
  return guardAllocation(env, 0, [&] { return t->getForeignKeyColumn(t->getRecord(recordIndex), columnIndex); });
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNsetUserTableForeignKeyColumnImpl(
    JNIEnv* env, jobject, jlong handle, jint table, jint recordIndex, jint columnIndex, jint value) {
  // The cell checks use COLUMN_TYPE_FOREIGN_KEY, as the getter does, so only a foreign-key column
  // can be written through this native.
  UserTable* t = checkedCell(env, handle, table, recordIndex, columnIndex, COLUMN_TYPE_FOREIGN_KEY);
  if (t == nullptr) return;
  guardAllocation(env, [&] { t->setForeignKeyColumn(t->getRecord(recordIndex), columnIndex, value); });
}
