/*
 * Declares every native of com/corvane/runtime/Core under its JNI name, so that the defining files
 * and the registration share one prototype for each. The include guard keeps the declarations from
 * repeating when the header is included twice in one file. Every function takes the JNIEnv and the
 * jclass of a static native first. The remaining parameters and return types must match the Java
 * declarations, because RegisterNatives binds each function by name and signature. The
 * declarations are sorted by name, not by the file that defines them.
 */
#ifndef CVP_AGENT_CORENATIVES_H
#define CVP_AGENT_CORENATIVES_H

// The natives of com/corvane/runtime/Core, bound with RegisterNatives at
// VMInit (NativeRegistration.cpp). The agent's Java side calls them to switch
// profiling modes, store telemetry, stream tables and capture snapshots.
// Booleans from Java count as true only when they equal 1.
//
// Where they live: CoreNatives.cpp (status, telemetry switches, clocks,
// host id, log lines, properties, statistics); CoreControlNatives.cpp
// (profiling modes, clears, settings getters, the calibration's timing);
// CoreDataNatives.cpp (storeTelemetryRecord, addSnapshotInfo,
// advanceGeneration0, setPropertyByRecordIndex); CoreSnapshotNatives.cpp (captureSnapshot,
// captureSnapshotOnExit0, writeTables, findSnapshot); CoreMarkerNatives.cpp (createMarker);
// CoreProbeNatives.cpp (probe registration and the probe class path).

#include <jni.h>

// C linkage: the functions bear their JNI names.
extern "C" {

// Null or empty elements and paths the probe registry does not accept are skipped; a path the VM
// refuses for its system class loader is still kept for probe lookup by name.
void JNICALL Java_com_corvane_runtime_Core_addProbePaths(JNIEnv* env, jclass clazz, jobjectArray paths);
void JNICALL Java_com_corvane_runtime_Core_addSnapshotInfo(JNIEnv* env, jclass clazz, jstring text, jlong value);
// Returns the current generation id even when the new generation could not be marked on every
// object; that failure is only logged.
jint JNICALL Java_com_corvane_runtime_Core_advanceGeneration0(JNIEnv* env, jclass clazz, jint value, jstring description);
jstring JNICALL Java_com_corvane_runtime_Core_captureSnapshot(JNIEnv* env, jclass clazz, jstring path, jint progressSocket, jlong flags);
void JNICALL Java_com_corvane_runtime_Core_captureSnapshotOnExit0(JNIEnv* env, jclass clazz, jstring fileName, jlong kind);
void JNICALL Java_com_corvane_runtime_Core_clearAllocationData0(JNIEnv* env, jclass clazz);
void JNICALL Java_com_corvane_runtime_Core_clearCPUData0(JNIEnv* env, jclass clazz);
void JNICALL Java_com_corvane_runtime_Core_clearExceptions0(JNIEnv* env, jclass clazz);
void JNICALL Java_com_corvane_runtime_Core_clearMonitorData0(JNIEnv* env, jclass clazz);
void JNICALL Java_com_corvane_runtime_Core_createMarker(JNIEnv* env, jclass clazz, jint port, jint kind);
jboolean JNICALL Java_com_corvane_runtime_Core_disableExceptionTelemetry0(JNIEnv* env, jclass clazz);
jboolean JNICALL Java_com_corvane_runtime_Core_disableStackTelemetry0(JNIEnv* env, jclass clazz);
jboolean JNICALL Java_com_corvane_runtime_Core_enableExceptionTelemetry0(JNIEnv* env, jclass clazz);
jboolean JNICALL Java_com_corvane_runtime_Core_enableStackTelemetry0(JNIEnv* env, jclass clazz);
jint JNICALL Java_com_corvane_runtime_Core_findPropertyRecordIndex(JNIEnv* env, jclass clazz, jint nameSid);
jboolean JNICALL Java_com_corvane_runtime_Core_findSnapshot(JNIEnv* env, jclass clazz, jstring name);
jint JNICALL Java_com_corvane_runtime_Core_getAllocationRecordingSettingsRecordEach(JNIEnv* env, jclass clazz);
jboolean JNICALL Java_com_corvane_runtime_Core_getAllocationRecordingSettingsRecordEachEnabled(JNIEnv* env, jclass clazz);
jint JNICALL Java_com_corvane_runtime_Core_getAllocationRecordingSettingsSizeLimit(JNIEnv* env, jclass clazz);
jboolean JNICALL Java_com_corvane_runtime_Core_getAllocationRecordingSettingsSizeLimitEnabled(JNIEnv* env, jclass clazz);
jlong JNICALL Java_com_corvane_runtime_Core_getCurrentThreadCPUTimeNs(JNIEnv* env, jclass clazz);
jstring JNICALL Java_com_corvane_runtime_Core_getDatabaseStatistics(JNIEnv* env, jclass clazz);
jstring JNICALL Java_com_corvane_runtime_Core_getHostID(JNIEnv* env, jclass clazz);
// Returns null when the String class or the array cannot be made, or a name cannot be converted;
// otherwise one element per top probe class of the given kind.
jobjectArray JNICALL Java_com_corvane_runtime_Core_getProbes(JNIEnv* env, jclass clazz, jint kind);
jlong JNICALL Java_com_corvane_runtime_Core_getProcessCPUTimeNs(JNIEnv* env, jclass clazz);
jlong JNICALL Java_com_corvane_runtime_Core_getStatus(JNIEnv* env, jclass clazz);
jint JNICALL Java_com_corvane_runtime_Core_getTelemetryPeriodMs(JNIEnv* env, jclass clazz);
jlong JNICALL Java_com_corvane_runtime_Core_getUptimeMs(JNIEnv* env, jclass clazz);
jboolean JNICALL Java_com_corvane_runtime_Core_isFrequentSampling(JNIEnv* env, jclass clazz);
jlong JNICALL Java_com_corvane_runtime_Core_measureTracedCallCost0(JNIEnv* env, jclass clazz, jclass rounds);
void JNICALL Java_com_corvane_runtime_Core_messageToLogFile(JNIEnv* env, jclass clazz, jstring text);
// Returns null on success and for an empty array, otherwise the error text; a Java exception left
// pending while reading an element also ends in null.
jstring JNICALL Java_com_corvane_runtime_Core_registerProbesByBytecode(JNIEnv* env, jclass clazz, jobjectArray classFiles, jboolean warningsAsErrors);
jstring JNICALL Java_com_corvane_runtime_Core_registerProbesByName(JNIEnv* env, jclass clazz, jobjectArray classNames, jboolean warningsAsErrors);
jint JNICALL Java_com_corvane_runtime_Core_setProperty(JNIEnv* env, jclass clazz, jstring name, jstring value);
// Accepts only indexes from 0 up to the properties table's capacity, and stamps the row only when
// the value changes; any other index raises an exception.
void JNICALL Java_com_corvane_runtime_Core_setPropertyByRecordIndex(JNIEnv* env, jclass clazz, jint recordIndex, jint value);
void JNICALL Java_com_corvane_runtime_Core_setThreadTemporaryEnabled(JNIEnv* env, jclass clazz, jboolean enabled);
// Returns JNI_FALSE when recording already runs or the Callback class cannot be redefined; in the
// second case the recording bit is cleared again.
jboolean JNICALL Java_com_corvane_runtime_Core_startAllocationRecording0(JNIEnv* env, jclass clazz, jboolean recordEachEnabled, jint recordEach, jboolean sizeLimitEnabled, jint sizeLimit);
jboolean JNICALL Java_com_corvane_runtime_Core_startCPUProfiling0(JNIEnv* env, jclass clazz, jlong mode, jstring filters, jstring wallTimeSpec, jlong calibration);
// The monitor switches return JNI_FALSE when the mode is already in the requested state; otherwise
// they turn the four monitor events on or off under ourLock.
jboolean JNICALL Java_com_corvane_runtime_Core_startMonitorProfiling0(JNIEnv* env, jclass clazz);
jboolean JNICALL Java_com_corvane_runtime_Core_stopAllocationRecording0(JNIEnv* env, jclass clazz);
jint JNICALL Java_com_corvane_runtime_Core_stopCPUProfiling0(JNIEnv* env, jclass clazz);
jboolean JNICALL Java_com_corvane_runtime_Core_stopMonitorProfiling0(JNIEnv* env, jclass clazz);
// values must hold exactly kTelemetryColumnCount entries, and extKeys and extValues must have the
// same length; a null array or any other lengths raise IllegalArgumentException before anything is
// stored.
void JNICALL Java_com_corvane_runtime_Core_storeTelemetryRecord(JNIEnv* env, jclass clazz, jintArray propertyValues, jintArray values, jintArray extKeys, jintArray extValues);
void JNICALL Java_com_corvane_runtime_Core_unregisterProbes(JNIEnv* env, jclass clazz, jobjectArray classNames);
void JNICALL Java_com_corvane_runtime_Core_writeTables(JNIEnv* env, jclass clazz, jint socket, jint tableMask, jint tableIdBound, jintArray sinceStamps);

}  // extern "C"

#endif
