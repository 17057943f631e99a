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
