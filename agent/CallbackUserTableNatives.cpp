// The user-table natives of com/corvane/runtime/Callback: conversions
// between Java and the row rules of engines/UserTableRows.h, which check
// every id and column and take ourLock.
//
// Texts cross to Java outside ourLock: no JNI call that may block on the VM
// runs inside it.

#include "agent/CallbackNatives.h"
#include "engines/UserTableRows.h"
#include "foundation/JNIHelpers.h"

jint JNICALL Java_com_corvane_runtime_Callback_createUserTable(JNIEnv* env, jclass, jstring description) {
  // The Java text is converted before createTable runs, so no JNI call happens under the lock it
  // takes. The id it returns goes to Java unchanged.
  return UserTableRows::createTable(createUTFKStringFromJString(env, description));
}

jstring JNICALL Java_com_corvane_runtime_Callback_getUserTableDescription(JNIEnv* env, jclass, jint table) {
  KString description;
  // getDescription fills the KString and returns; only then is the Java string made, outside
  // ourLock. An id it rejects yields a Java null rather than an empty string.
  return UserTableRows::getDescription(table, description) ? newStringUTF(env, description) : nullptr;
}

jint JNICALL Java_com_corvane_runtime_Callback_createUserTableRow(JNIEnv* env, jclass, jint table,
                                                                  jint frequentSamplingThresholdMs,
                                                                  jint minDurationMs) {
  // Both durations pass through unchanged, in milliseconds. The row id returned is the one the
  // other row natives take.
  return UserTableRows::createRow(env, table, frequentSamplingThresholdMs, minDurationMs);
}

jboolean JNICALL Java_com_corvane_runtime_Callback_closeUserTableRow(JNIEnv* env, jclass, jint table, jint row,
                                                                    jint minDurationMs) {
  return UserTableRows::closeRow(env, table, row, minDurationMs) ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL Java_com_corvane_runtime_Callback_getUserTableIntColumn(JNIEnv*, jclass, jint table, jint row,
                                                                     jint column) {
  return UserTableRows::getInt(table, row, column);
}

void JNICALL Java_com_corvane_runtime_Callback_setUserTableIntColumn(JNIEnv*, jclass, jint table, jint row,
                                                                     jint column, jint value) {
  UserTableRows::setInt(table, row, column, value);
}

jlong JNICALL Java_com_corvane_runtime_Callback_getUserTableLongColumn(JNIEnv*, jclass, jint table, jint row,
                                                                       jint column) {
  // jlong and int64_t are both signed 64-bit types, so the casts here and in
  // setUserTableLongColumn keep every value.
  return static_cast<jlong>(UserTableRows::getLong(table, row, column));
}

void JNICALL Java_com_corvane_runtime_Callback_setUserTableLongColumn(JNIEnv*, jclass, jint table, jint row,
                                                                      jint column, jlong value) {
  UserTableRows::setLong(table, row, column, static_cast<int64_t>(value));
}

jint JNICALL Java_com_corvane_runtime_Callback_getUserTableForeignKeyColumn(JNIEnv*, jclass, jint table, jint row,
                                                                            jint column) {
  return UserTableRows::getForeignKey(table, row, column);
}

void JNICALL Java_com_corvane_runtime_Callback_setUserTableForeignKeyColumn(JNIEnv*, jclass, jint table, jint row,
                                                                            jint column, jint value) {
  UserTableRows::setForeignKey(table, row, column, value);
}

jstring JNICALL Java_com_corvane_runtime_Callback_getUserTableStringColumn(JNIEnv* env, jclass, jint table,
                                                                           jint row, jint column) {
  KString text;
  // As with the description, the text is copied out first and turned into a Java string
  // afterwards, outside ourLock.
  return UserTableRows::getString(table, row, column, text) ? newStringUTF(env, text) : nullptr;
}

void JNICALL Java_com_corvane_runtime_Callback_setUserTableStringColumn(JNIEnv* env, jclass, jint table, jint row,
                                                                        jint column, jstring value) {
  // A row of kNoRow is dropped before the JNI string copy is made. Every other id and column is
  // checked by UserTableRows itself.
  if (row == UserTableRows::kNoRow) {
    return;  // no conversion for a row that was never created
  }
  const KString text = createUTFKStringFromJString(env, value);
  // text lives until setString returns, so its c_str stays valid. A Java null reaches setString as
  // a null pointer, not as the text converted from it.
  UserTableRows::setString(table, row, column, value == nullptr ? nullptr : text.c_str());
}
