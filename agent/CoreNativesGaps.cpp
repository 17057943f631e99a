// Core natives whose subsystems come with later work. Each names its gap;
// see NativeGap.h for the two forms. When a subsystem arrives, its natives
// move out of this file into their own.

#include "agent/CoreNatives.h"
#include "agent/NativeGap.h"

// --- GAP(probe registry) ---
void JNICALL Java_com_corvane_runtime_Core_addProbePaths(JNIEnv* env, jclass, jobjectArray) {
  throwNotAvailable(env, "addProbePaths");
}
jstring JNICALL Java_com_corvane_runtime_Core_registerProbesByBytecode(JNIEnv* env, jclass, jobjectArray, jboolean) {
  throwNotAvailable(env, "registerProbesByBytecode");
  return nullptr;
}
jstring JNICALL Java_com_corvane_runtime_Core_registerProbesByName(JNIEnv* env, jclass, jobjectArray, jboolean) {
  throwNotAvailable(env, "registerProbesByName");
  return nullptr;
}
void JNICALL Java_com_corvane_runtime_Core_unregisterProbes(JNIEnv* env, jclass, jobjectArray) {
  throwNotAvailable(env, "unregisterProbes");
}
jobjectArray JNICALL Java_com_corvane_runtime_Core_getProbes(JNIEnv* env, jclass, jint) {
  throwNotAvailable(env, "getProbes");
  return nullptr;
}

// --- GAP(snapshot writing, telemetry helper) ---
jstring JNICALL Java_com_corvane_runtime_Core_captureSnapshot(JNIEnv* env, jclass, jstring, jint, jlong) {
  throwNotAvailable(env, "captureSnapshot");
  return nullptr;
}
void JNICALL Java_com_corvane_runtime_Core_addSnapshotInfo(JNIEnv* env, jclass, jstring, jlong) {
  throwNotAvailable(env, "addSnapshotInfo");
}
jboolean JNICALL Java_com_corvane_runtime_Core_findSnapshot(JNIEnv* env, jclass, jstring) {
  throwNotAvailable(env, "findSnapshot");
  return JNI_FALSE;
}
void JNICALL Java_com_corvane_runtime_Core_writeTables(JNIEnv* env, jclass, jint, jint, jint, jintArray) {
  throwNotAvailable(env, "writeTables");
}
void JNICALL Java_com_corvane_runtime_Core_storeTelemetryRecord(JNIEnv* env, jclass, jintArray, jintArray, jintArray,
                                                                jintArray) {
  throwNotAvailable(env, "storeTelemetryRecord");
}
// No row with a frequent-sampling threshold can exist before the user-table
// natives do, so "no lasting event" is the true answer.
jboolean JNICALL Java_com_corvane_runtime_Core_isFrequentSampling(JNIEnv*, jclass) {
  return JNI_FALSE;
}

// --- GAP(object generations, marker area) ---
jint JNICALL Java_com_corvane_runtime_Core_advanceGeneration0(JNIEnv* env, jclass, jint, jstring) {
  throwNotAvailable(env, "advanceGeneration0");
  return 0;
}
void JNICALL Java_com_corvane_runtime_Core_createMarker(JNIEnv* env, jclass, jint, jint) {
  throwNotAvailable(env, "createMarker");
}

// --- GAP(profiling-control natives: CPU sampling/tracing, allocation
// recording, monitor contention, exception telemetry) ---
// The start natives are called by the VMInit handler through the Java side
// when the options ask for a mode; an exception there would end the VM, so
// they log the gap and answer "not started". The stop natives answer "was
// not running", which is true while nothing can start.
jboolean JNICALL Java_com_corvane_runtime_Core_startCPUProfiling0(JNIEnv*, jclass, jlong, jstring, jstring, jlong) {
  logNotAvailable("startCPUProfiling0");
  return JNI_FALSE;
}
jint JNICALL Java_com_corvane_runtime_Core_stopCPUProfiling0(JNIEnv*, jclass) {
  return 0;
}
jboolean JNICALL Java_com_corvane_runtime_Core_startAllocationRecording0(JNIEnv*, jclass, jboolean, jint, jboolean,
                                                                         jint) {
  logNotAvailable("startAllocationRecording0");
  return JNI_FALSE;
}
jboolean JNICALL Java_com_corvane_runtime_Core_stopAllocationRecording0(JNIEnv*, jclass) {
  return JNI_FALSE;
}
jboolean JNICALL Java_com_corvane_runtime_Core_startMonitorProfiling0(JNIEnv*, jclass) {
  logNotAvailable("startMonitorProfiling0");
  return JNI_FALSE;
}
jboolean JNICALL Java_com_corvane_runtime_Core_stopMonitorProfiling0(JNIEnv*, jclass) {
  return JNI_FALSE;
}
// The allocation-recording settings keep their load-time values (all 0)
// until allocation recording can be started.
jint JNICALL Java_com_corvane_runtime_Core_getAllocationRecordingSettingsRecordEach(JNIEnv*, jclass) {
  return 0;
}
jboolean JNICALL Java_com_corvane_runtime_Core_getAllocationRecordingSettingsRecordEachEnabled(JNIEnv*, jclass) {
  return JNI_FALSE;
}
jint JNICALL Java_com_corvane_runtime_Core_getAllocationRecordingSettingsSizeLimit(JNIEnv*, jclass) {
  return 0;
}
jboolean JNICALL Java_com_corvane_runtime_Core_getAllocationRecordingSettingsSizeLimitEnabled(JNIEnv*, jclass) {
  return JNI_FALSE;
}
void JNICALL Java_com_corvane_runtime_Core_clearAllocationData0(JNIEnv* env, jclass) {
  throwNotAvailable(env, "clearAllocationData0");
}
void JNICALL Java_com_corvane_runtime_Core_clearCPUData0(JNIEnv* env, jclass) {
  throwNotAvailable(env, "clearCPUData0");
}
void JNICALL Java_com_corvane_runtime_Core_clearMonitorData0(JNIEnv* env, jclass) {
  throwNotAvailable(env, "clearMonitorData0");
}
void JNICALL Java_com_corvane_runtime_Core_clearExceptions0(JNIEnv* env, jclass) {
  throwNotAvailable(env, "clearExceptions0");
}
