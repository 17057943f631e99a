// Callback natives whose subsystems come with later work (NativeGap.h).
// None of them is reachable from application code yet: the recording
// natives are called only by a redefined Callback class and the J2EE
// natives only by inserted code, neither of which exists before the
// instrumentation does.

#include "agent/CallbackNatives.h"
#include "agent/NativeGap.h"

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

