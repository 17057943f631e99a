// Callback natives whose subsystems come with later work (NativeGap.h).
// None of them is reachable from application code yet: the recording
// natives are called only by a redefined Callback class, which does not
// exist before the instrumentation does.

#include "agent/CallbackNatives.h"
#include "agent/NativeGap.h"

// --- GAP(allocation recording) ---
CVP_GAP_NATIVE jint JNICALL Java_com_corvane_runtime_Callback_cvpInit0(JNIEnv* env, jclass, jobject, jint) {
  throwNotAvailable(env, "cvpInit0");
  return -1;
}
