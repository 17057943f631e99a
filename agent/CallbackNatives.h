#ifndef CVP_AGENT_CALLBACKNATIVES_H
#define CVP_AGENT_CALLBACKNATIVES_H

// The natives of com/corvane/runtime/Callback, bound with RegisterNatives at
// VMStart (NativeRegistration.cpp): the recording counterparts of the
// methods that instrumented code calls, the J2EE call natives and the
// user-table natives of the probe support classes.
//
// Hot path: cvpInit0, cvpInitCopy0, cvpMethodEntry0/Exit0 and the J2EE natives run on
// every instrumented call of every application thread.

#include <jni.h>

// C linkage: the functions bear their JNI names. Where they live:
// CallbackNatives.cpp (getPhase, cvpInit0, cvpInitCopy0), CallbackUserTableNatives.cpp
// (the user-table natives over engines/UserTableRows.h),
// CallbackTracingNatives.cpp (cvpMethodEntry0/Exit0, engines/CPUTracer.h) and
// CallbackJ2EENatives.cpp (the J2EE call natives).
extern "C" {

jint JNICALL Java_com_corvane_runtime_Callback_cvpInit0(JNIEnv* env, jclass clazz, jobject object, jint frame);
jint JNICALL Java_com_corvane_runtime_Callback_cvpInitCopy0(JNIEnv* env, jclass clazz, jobject object, jint frame);
jint JNICALL Java_com_corvane_runtime_Callback_cvpInitSuperCopy0(JNIEnv* env, jclass clazz, jobject object,
                                                                  jint frame);
void JNICALL Java_com_corvane_runtime_Callback_cvpMethodEntry0(JNIEnv* env, jclass clazz, jshort idLow, jshort idHigh);
void JNICALL Java_com_corvane_runtime_Callback_cvpMethodExit0(JNIEnv* env, jclass clazz, jshort idLow, jshort idHigh);
void JNICALL Java_com_corvane_runtime_Callback_cvpSQLEntry1(JNIEnv* env, jclass clazz, jobject argument, jshort methodType);
void JNICALL Java_com_corvane_runtime_Callback_cvpSQLEntry2(JNIEnv* env, jclass clazz, jobject receiver, jshort methodType);
void JNICALL Java_com_corvane_runtime_Callback_cvpSQLEntry3(JNIEnv* env, jclass clazz, jobject argument, jshort methodType);
void JNICALL Java_com_corvane_runtime_Callback_cvpSQLExit1(JNIEnv* env, jclass clazz, jobject result, jobject argument, jshort methodType);
void JNICALL Java_com_corvane_runtime_Callback_cvpSQLExit2(JNIEnv* env, jclass clazz, jobject receiver, jshort methodType);
void JNICALL Java_com_corvane_runtime_Callback_cvpSQLExit3(JNIEnv* env, jclass clazz, jobject argument, jshort methodType);
void JNICALL Java_com_corvane_runtime_Callback_cvpServletEntry(JNIEnv* env, jclass clazz, jobject request, jshort methodType);
void JNICALL Java_com_corvane_runtime_Callback_cvpServletExit(JNIEnv* env, jclass clazz, jobject request, jshort methodType);
jboolean JNICALL Java_com_corvane_runtime_Callback_closeUserTableRow(JNIEnv* env, jclass clazz, jint table, jint row, jint minDurationMs);
jint JNICALL Java_com_corvane_runtime_Callback_createUserTable(JNIEnv* env, jclass clazz, jstring description);
jint JNICALL Java_com_corvane_runtime_Callback_createUserTableRow(JNIEnv* env, jclass clazz, jint table, jint frequentSamplingThresholdMs, jint minDurationMs);
jstring JNICALL Java_com_corvane_runtime_Callback_getUserTableDescription(JNIEnv* env, jclass clazz, jint table);
jint JNICALL Java_com_corvane_runtime_Callback_getUserTableForeignKeyColumn(JNIEnv* env, jclass clazz, jint table, jint row, jint column);
jint JNICALL Java_com_corvane_runtime_Callback_getUserTableIntColumn(JNIEnv* env, jclass clazz, jint table, jint row, jint column);
jlong JNICALL Java_com_corvane_runtime_Callback_getUserTableLongColumn(JNIEnv* env, jclass clazz, jint table, jint row, jint column);
jstring JNICALL Java_com_corvane_runtime_Callback_getUserTableStringColumn(JNIEnv* env, jclass clazz, jint table, jint row, jint column);
void JNICALL Java_com_corvane_runtime_Callback_setUserTableForeignKeyColumn(JNIEnv* env, jclass clazz, jint table, jint row, jint column, jint value);
void JNICALL Java_com_corvane_runtime_Callback_setUserTableIntColumn(JNIEnv* env, jclass clazz, jint table, jint row, jint column, jint value);
void JNICALL Java_com_corvane_runtime_Callback_setUserTableLongColumn(JNIEnv* env, jclass clazz, jint table, jint row, jint column, jlong value);
void JNICALL Java_com_corvane_runtime_Callback_setUserTableStringColumn(JNIEnv* env, jclass clazz, jint table, jint row, jint column, jstring value);
jint JNICALL Java_com_corvane_runtime_Callback_getPhase(JNIEnv* env, jclass clazz);
jboolean JNICALL Java_com_corvane_runtime_Callback_cvpIsJ2EEClass0(JNIEnv* env, jclass clazz, jobject object);

}  // extern "C"

// Sets the Callback class's ourCVPJ2EE to whether ourStatus has
// CPU_J2EE_BIT: while it is false, inserted J2EE code calls no native of
// the agent. Callers change the bit first, under ourLock. A class without
// the field (an archive that does not match the library) is logged; the
// natives still follow the bit, so J2EE calls are then never recorded.
void switchJ2EECallbacks(JNIEnv* env);

#endif
