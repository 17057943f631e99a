// Callback natives whose subsystems come with later work (NativeGap.h).
// None of them is reachable from application code yet: the recording
// natives are called only by a redefined Callback class, which does not
// exist before the instrumentation does.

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
