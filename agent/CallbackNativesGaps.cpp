// Callback natives whose subsystems come with later work (NativeGap.h).
// None of them is reachable from application code yet: the recording
// natives are called only by a redefined Callback class and the J2EE
// natives only by inserted code, neither of which exists before the
// instrumentation does; the user-table natives are called by probe support
// classes, which need the probe registry.

#include "agent/CallbackNatives.h"
#include "agent/NativeGap.h"

// --- GAP(allocation recording, CPU tracing) ---
CVP_GAP_NATIVE jint JNICALL Java_com_corvane_runtime_Callback_cvpInit0(JNIEnv* env, jclass, jobject, jint) {
  throwNotAvailable(env, "cvpInit0");
  return -1;
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Callback_cvpMethodEntry0(JNIEnv* env, jclass, jshort, jshort) {
  throwNotAvailable(env, "cvpMethodEntry0");
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Callback_cvpMethodExit0(JNIEnv* env, jclass, jshort, jshort) {
  throwNotAvailable(env, "cvpMethodExit0");
}

// --- GAP(J2EE call recording) ---
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Callback_cvpSQLEntry1(JNIEnv* env, jclass, jobject, jshort) {
  throwNotAvailable(env, "cvpSQLEntry1");
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Callback_cvpSQLEntry2(JNIEnv* env, jclass, jobject, jshort) {
  throwNotAvailable(env, "cvpSQLEntry2");
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Callback_cvpSQLEntry3(JNIEnv* env, jclass, jobject, jshort) {
  throwNotAvailable(env, "cvpSQLEntry3");
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Callback_cvpSQLExit1(JNIEnv* env, jclass, jobject, jobject, jshort) {
  throwNotAvailable(env, "cvpSQLExit1");
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Callback_cvpSQLExit2(JNIEnv* env, jclass, jobject, jshort) {
  throwNotAvailable(env, "cvpSQLExit2");
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Callback_cvpSQLExit3(JNIEnv* env, jclass, jobject, jshort) {
  throwNotAvailable(env, "cvpSQLExit3");
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Callback_cvpServletEntry(JNIEnv* env, jclass, jobject, jshort) {
  throwNotAvailable(env, "cvpServletEntry");
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Callback_cvpServletExit(JNIEnv* env, jclass, jobject, jshort) {
  throwNotAvailable(env, "cvpServletExit");
}
CVP_GAP_NATIVE jboolean JNICALL Java_com_corvane_runtime_Callback_cvpIsJ2EEClass(JNIEnv* env, jclass, jobject) {
  throwNotAvailable(env, "cvpIsJ2EEClass");
  return JNI_FALSE;
}

// --- GAP(user-table natives) ---
CVP_GAP_NATIVE jboolean JNICALL Java_com_corvane_runtime_Callback_closeUserTableRow(JNIEnv* env, jclass, jint, jint, jint) {
  throwNotAvailable(env, "closeUserTableRow");
  return JNI_FALSE;
}
CVP_GAP_NATIVE jint JNICALL Java_com_corvane_runtime_Callback_createUserTable(JNIEnv* env, jclass, jstring) {
  throwNotAvailable(env, "createUserTable");
  return -1;
}
CVP_GAP_NATIVE jint JNICALL Java_com_corvane_runtime_Callback_createUserTableRow(JNIEnv* env, jclass, jint, jint, jint) {
  throwNotAvailable(env, "createUserTableRow");
  return -1;
}
CVP_GAP_NATIVE jstring JNICALL Java_com_corvane_runtime_Callback_getUserTableDescription(JNIEnv* env, jclass, jint) {
  throwNotAvailable(env, "getUserTableDescription");
  return nullptr;
}
CVP_GAP_NATIVE jint JNICALL Java_com_corvane_runtime_Callback_getUserTableForeignKeyColumn(JNIEnv* env, jclass, jint, jint, jint) {
  throwNotAvailable(env, "getUserTableForeignKeyColumn");
  return -1;
}
CVP_GAP_NATIVE jint JNICALL Java_com_corvane_runtime_Callback_getUserTableIntColumn(JNIEnv* env, jclass, jint, jint, jint) {
  throwNotAvailable(env, "getUserTableIntColumn");
  return -1;
}
CVP_GAP_NATIVE jlong JNICALL Java_com_corvane_runtime_Callback_getUserTableLongColumn(JNIEnv* env, jclass, jint, jint, jint) {
  throwNotAvailable(env, "getUserTableLongColumn");
  return -1;
}
CVP_GAP_NATIVE jstring JNICALL Java_com_corvane_runtime_Callback_getUserTableStringColumn(JNIEnv* env, jclass, jint, jint, jint) {
  throwNotAvailable(env, "getUserTableStringColumn");
  return nullptr;
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Callback_setUserTableForeignKeyColumn(JNIEnv* env, jclass, jint, jint, jint,
                                                                           jint) {
  throwNotAvailable(env, "setUserTableForeignKeyColumn");
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Callback_setUserTableIntColumn(JNIEnv* env, jclass, jint, jint, jint, jint) {
  throwNotAvailable(env, "setUserTableIntColumn");
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Callback_setUserTableLongColumn(JNIEnv* env, jclass, jint, jint, jint, jlong) {
  throwNotAvailable(env, "setUserTableLongColumn");
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Callback_setUserTableStringColumn(JNIEnv* env, jclass, jint, jint, jint,
                                                                       jstring) {
  throwNotAvailable(env, "setUserTableStringColumn");
}
