// Core natives whose subsystems come with later work. Each names its gap;
// see NativeGap.h for the two forms. When a subsystem arrives, its natives
// move out of this file into their own.

#include "agent/CoreNatives.h"
#include "agent/NativeGap.h"

// --- GAP(probe registry) ---
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Core_addProbePaths(JNIEnv* env, jclass, jobjectArray) {
  throwNotAvailable(env, "addProbePaths");
}
CVP_GAP_NATIVE jstring JNICALL Java_com_corvane_runtime_Core_registerProbesByBytecode(JNIEnv* env, jclass, jobjectArray, jboolean) {
  throwNotAvailable(env, "registerProbesByBytecode");
  return nullptr;
}
CVP_GAP_NATIVE jstring JNICALL Java_com_corvane_runtime_Core_registerProbesByName(JNIEnv* env, jclass, jobjectArray, jboolean) {
  throwNotAvailable(env, "registerProbesByName");
  return nullptr;
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Core_unregisterProbes(JNIEnv* env, jclass, jobjectArray) {
  throwNotAvailable(env, "unregisterProbes");
}
CVP_GAP_NATIVE jobjectArray JNICALL Java_com_corvane_runtime_Core_getProbes(JNIEnv* env, jclass, jint) {
  throwNotAvailable(env, "getProbes");
  return nullptr;
}

// --- GAP(allocation recording, monitor contention, exception telemetry) ---
// The start natives are called by the VMInit handler through the Java side
// when the options ask for a mode; an exception there would end the VM, so
// they log the gap and answer "not started". The stop natives answer "was
// not running", which is true while nothing can start.
CVP_GAP_NATIVE jboolean JNICALL Java_com_corvane_runtime_Core_startAllocationRecording0(JNIEnv*, jclass, jboolean, jint, jboolean,
                                                                         jint) {
  logNotAvailable("startAllocationRecording0");
  return JNI_FALSE;
}
CVP_GAP_NATIVE jboolean JNICALL Java_com_corvane_runtime_Core_stopAllocationRecording0(JNIEnv*, jclass) {
  return JNI_FALSE;
}
CVP_GAP_NATIVE jboolean JNICALL Java_com_corvane_runtime_Core_startMonitorProfiling0(JNIEnv*, jclass) {
  logNotAvailable("startMonitorProfiling0");
  return JNI_FALSE;
}
CVP_GAP_NATIVE jboolean JNICALL Java_com_corvane_runtime_Core_stopMonitorProfiling0(JNIEnv*, jclass) {
  return JNI_FALSE;
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Core_clearMonitorData0(JNIEnv* env, jclass) {
  throwNotAvailable(env, "clearMonitorData0");
}
CVP_GAP_NATIVE void JNICALL Java_com_corvane_runtime_Core_clearExceptions0(JNIEnv* env, jclass) {
  throwNotAvailable(env, "clearExceptions0");
}
