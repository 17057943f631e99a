/*
 * Holds the name, descriptor and function tables that bind the natives of
 * com/corvane/runtime/Callback and com/corvane/runtime/Core to this library, and the two calls
 * that hand them to RegisterNatives. Callback's table is private and const, so
 * registerCallbackNatives copies it into a stack array before the call. Core's table is a writable
 * array with external linkage and is passed as it is. Both row counts are derived with sizeof and
 * pinned by static_assert, so adding or removing a row without changing the matching assertion
 * stops the build. Callback is bound at VMStart, and Core at VMInit with a class reference its
 * caller owns.
 */
#include "agent/NativeRegistration.h"

#include <cstring>

#include "agent/CallbackNatives.h"
#include "agent/CoreNatives.h"
#include "foundation/JNIHelpers.h"
#include "foundation/KAssert.h"

namespace {

// JNINativeMethod holds char* (not const char*) in the JDK's jni.h; the VM
// never writes through them.
const JNINativeMethod kCallbackNativeMethods[] = {
    {const_cast<char*>("cvpInit0"), const_cast<char*>("(Ljava/lang/Object;I)I"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_cvpInit0)},
    {const_cast<char*>("cvpInitCopy0"), const_cast<char*>("(Ljava/lang/Object;I)I"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_cvpInitCopy0)},
    {const_cast<char*>("cvpInitSuperCopy0"), const_cast<char*>("(Ljava/lang/Object;I)I"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_cvpInitSuperCopy0)},
    {const_cast<char*>("cvpMethodEntry0"), const_cast<char*>("(SS)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_cvpMethodEntry0)},
    {const_cast<char*>("cvpMethodExit0"), const_cast<char*>("(SS)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_cvpMethodExit0)},
    {const_cast<char*>("cvpSQLEntry1"), const_cast<char*>("(Ljava/lang/Object;S)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_cvpSQLEntry1)},
    {const_cast<char*>("cvpSQLEntry2"), const_cast<char*>("(Ljava/lang/Object;S)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_cvpSQLEntry2)},
    {const_cast<char*>("cvpSQLEntry3"), const_cast<char*>("(Ljava/lang/Object;S)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_cvpSQLEntry3)},
    {const_cast<char*>("cvpSQLExit1"), const_cast<char*>("(Ljava/lang/Object;Ljava/lang/Object;S)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_cvpSQLExit1)},
    {const_cast<char*>("cvpSQLExit2"), const_cast<char*>("(Ljava/lang/Object;S)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_cvpSQLExit2)},
    {const_cast<char*>("cvpSQLExit3"), const_cast<char*>("(Ljava/lang/Object;S)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_cvpSQLExit3)},
    {const_cast<char*>("cvpServletEntry"), const_cast<char*>("(Ljava/lang/Object;S)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_cvpServletEntry)},
    {const_cast<char*>("cvpServletExit"), const_cast<char*>("(Ljava/lang/Object;S)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_cvpServletExit)},
    {const_cast<char*>("closeUserTableRow"), const_cast<char*>("(III)Z"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_closeUserTableRow)},
    {const_cast<char*>("createUserTable"), const_cast<char*>("(Ljava/lang/String;)I"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_createUserTable)},
    {const_cast<char*>("createUserTableRow"), const_cast<char*>("(III)I"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_createUserTableRow)},
    {const_cast<char*>("getUserTableDescription"), const_cast<char*>("(I)Ljava/lang/String;"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_getUserTableDescription)},
    {const_cast<char*>("getUserTableForeignKeyColumn"), const_cast<char*>("(III)I"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_getUserTableForeignKeyColumn)},
    {const_cast<char*>("getUserTableIntColumn"), const_cast<char*>("(III)I"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_getUserTableIntColumn)},
    {const_cast<char*>("getUserTableLongColumn"), const_cast<char*>("(III)J"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_getUserTableLongColumn)},
    {const_cast<char*>("getUserTableStringColumn"), const_cast<char*>("(III)Ljava/lang/String;"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_getUserTableStringColumn)},
    {const_cast<char*>("setUserTableForeignKeyColumn"), const_cast<char*>("(IIII)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_setUserTableForeignKeyColumn)},
    {const_cast<char*>("setUserTableIntColumn"), const_cast<char*>("(IIII)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_setUserTableIntColumn)},
    {const_cast<char*>("setUserTableLongColumn"), const_cast<char*>("(IIIJ)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_setUserTableLongColumn)},
    {const_cast<char*>("setUserTableStringColumn"), const_cast<char*>("(IIILjava/lang/String;)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_setUserTableStringColumn)},
    {const_cast<char*>("getPhase"), const_cast<char*>("()I"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_getPhase)},
    {const_cast<char*>("cvpIsJ2EEClass0"), const_cast<char*>("(Ljava/lang/Object;)Z"), reinterpret_cast<void*>(Java_com_corvane_runtime_Callback_cvpIsJ2EEClass0)},
};

}  // namespace

// Sorted by name; the Java side's declarations must match row by row.
JNINativeMethod ourCoreNativeMethods[] = {
    {const_cast<char*>("addProbePaths"), const_cast<char*>("([Ljava/lang/String;)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_addProbePaths)},
    {const_cast<char*>("addSnapshotInfo"), const_cast<char*>("(Ljava/lang/String;J)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_addSnapshotInfo)},
    {const_cast<char*>("advanceGeneration0"), const_cast<char*>("(ILjava/lang/String;)I"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_advanceGeneration0)},
    {const_cast<char*>("captureSnapshot"), const_cast<char*>("(Ljava/lang/String;IJ)Ljava/lang/String;"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_captureSnapshot)},
    {const_cast<char*>("captureSnapshotOnExit0"), const_cast<char*>("(Ljava/lang/String;J)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_captureSnapshotOnExit0)},
    {const_cast<char*>("clearAllocationData0"), const_cast<char*>("()V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_clearAllocationData0)},
    {const_cast<char*>("clearCPUData0"), const_cast<char*>("()V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_clearCPUData0)},
    {const_cast<char*>("clearExceptions0"), const_cast<char*>("()V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_clearExceptions0)},
    {const_cast<char*>("clearMonitorData0"), const_cast<char*>("()V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_clearMonitorData0)},
    {const_cast<char*>("createMarker"), const_cast<char*>("(II)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_createMarker)},
    {const_cast<char*>("disableExceptionTelemetry0"), const_cast<char*>("()Z"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_disableExceptionTelemetry0)},
    {const_cast<char*>("disableStackTelemetry0"), const_cast<char*>("()Z"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_disableStackTelemetry0)},
    {const_cast<char*>("enableExceptionTelemetry0"), const_cast<char*>("()Z"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_enableExceptionTelemetry0)},
    {const_cast<char*>("enableStackTelemetry0"), const_cast<char*>("()Z"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_enableStackTelemetry0)},
    {const_cast<char*>("findPropertyRecordIndex"), const_cast<char*>("(I)I"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_findPropertyRecordIndex)},
    {const_cast<char*>("findSnapshot"), const_cast<char*>("(Ljava/lang/String;)Z"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_findSnapshot)},
    {const_cast<char*>("getAllocationRecordingSettingsRecordEach"), const_cast<char*>("()I"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_getAllocationRecordingSettingsRecordEach)},
    {const_cast<char*>("getAllocationRecordingSettingsRecordEachEnabled"), const_cast<char*>("()Z"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_getAllocationRecordingSettingsRecordEachEnabled)},
    {const_cast<char*>("getAllocationRecordingSettingsSizeLimit"), const_cast<char*>("()I"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_getAllocationRecordingSettingsSizeLimit)},
    {const_cast<char*>("getAllocationRecordingSettingsSizeLimitEnabled"), const_cast<char*>("()Z"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_getAllocationRecordingSettingsSizeLimitEnabled)},
    {const_cast<char*>("getCurrentThreadCPUTimeNs"), const_cast<char*>("()J"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_getCurrentThreadCPUTimeNs)},
    {const_cast<char*>("getDatabaseStatistics"), const_cast<char*>("()Ljava/lang/String;"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_getDatabaseStatistics)},
    {const_cast<char*>("getHostID"), const_cast<char*>("()Ljava/lang/String;"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_getHostID)},
    {const_cast<char*>("getProbes"), const_cast<char*>("(I)[Ljava/lang/String;"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_getProbes)},
    {const_cast<char*>("getProcessCPUTimeNs"), const_cast<char*>("()J"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_getProcessCPUTimeNs)},
    {const_cast<char*>("getStatus"), const_cast<char*>("()J"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_getStatus)},
    {const_cast<char*>("getTelemetryPeriodMs"), const_cast<char*>("()I"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_getTelemetryPeriodMs)},
    {const_cast<char*>("getUptimeMs"), const_cast<char*>("()J"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_getUptimeMs)},
    {const_cast<char*>("isFrequentSampling"), const_cast<char*>("()Z"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_isFrequentSampling)},
    {const_cast<char*>("measureTracedCallCost0"), const_cast<char*>("(Ljava/lang/Class;)J"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_measureTracedCallCost0)},
    {const_cast<char*>("messageToLogFile"), const_cast<char*>("(Ljava/lang/String;)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_messageToLogFile)},
    {const_cast<char*>("registerProbesByBytecode"), const_cast<char*>("([[BZ)Ljava/lang/String;"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_registerProbesByBytecode)},
    {const_cast<char*>("registerProbesByName"), const_cast<char*>("([Ljava/lang/String;Z)Ljava/lang/String;"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_registerProbesByName)},
    {const_cast<char*>("setProperty"), const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;)I"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_setProperty)},
    {const_cast<char*>("setPropertyByRecordIndex"), const_cast<char*>("(II)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_setPropertyByRecordIndex)},
    {const_cast<char*>("setThreadTemporaryEnabled"), const_cast<char*>("(Z)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_setThreadTemporaryEnabled)},
    {const_cast<char*>("startAllocationRecording0"), const_cast<char*>("(ZIZI)Z"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_startAllocationRecording0)},
    {const_cast<char*>("startCPUProfiling0"), const_cast<char*>("(JLjava/lang/String;Ljava/lang/String;J)Z"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_startCPUProfiling0)},
    {const_cast<char*>("startMonitorProfiling0"), const_cast<char*>("()Z"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_startMonitorProfiling0)},
    {const_cast<char*>("stopAllocationRecording0"), const_cast<char*>("()Z"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_stopAllocationRecording0)},
    {const_cast<char*>("stopCPUProfiling0"), const_cast<char*>("()I"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_stopCPUProfiling0)},
    {const_cast<char*>("stopMonitorProfiling0"), const_cast<char*>("()Z"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_stopMonitorProfiling0)},
    {const_cast<char*>("storeTelemetryRecord"), const_cast<char*>("([I[I[I[I)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_storeTelemetryRecord)},
    {const_cast<char*>("unregisterProbes"), const_cast<char*>("([Ljava/lang/String;)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_unregisterProbes)},
    {const_cast<char*>("writeTables"), const_cast<char*>("(III[I)V"), reinterpret_cast<void*>(Java_com_corvane_runtime_Core_writeTables)},
};
// Derived from the array itself, so it always equals the number of rows, and converted to int
// because RegisterNatives takes the count as a jint. The header declares ourCoreNativeMethods
// without a bound, so this count is the only size other files can see.
const int ourCoreNativeMethodCount = static_cast<int>(sizeof ourCoreNativeMethods / sizeof ourCoreNativeMethods[0]);
// Same derivation for the private Callback table. The copy array in registerCallbackNatives is
// sized by the same sizeof quotient, so the copy and the count passed with it cannot disagree.
const int ourCallbackNativeMethodCount =
    static_cast<int>(sizeof kCallbackNativeMethods / sizeof kCallbackNativeMethods[0]);

// Pins the Core table at 45 rows. Core's native declarations must match these rows by name and
// descriptor, and a row the class lacks makes RegisterNatives fail at VMInit, so a row changed
// here means changing Core's declaration and this number together. Descriptors use JNI syntax:
// captureSnapshot's "(Ljava/lang/String;IJ)Ljava/lang/String;" takes a String, an int and a long
// and returns a String, and registerProbesByBytecode's "([[BZ)Ljava/lang/String;" takes an array
// of byte arrays and a boolean.
static_assert(sizeof ourCoreNativeMethods / sizeof ourCoreNativeMethods[0] == 45, "45 Core natives");
// Pins the Callback table at 27 rows. For example, "(SS)V", as for cvpMethodEntry0, takes two
// shorts and returns void, and "(Ljava/lang/Object;I)I" takes an Object and an int and returns an
// int.
static_assert(sizeof kCallbackNativeMethods / sizeof kCallbackNativeMethods[0] == 27, "27 Callback natives");

// Binds every row of kCallbackNativeMethods in a single RegisterNatives call, so Callback must be
// findable by name by VMStart. It creates one local reference and deletes it before returning, so
// it leaves nothing in the caller's local frame.
void registerCallbackNatives(JNIEnv* jni) {
  // Looked up by its slash-separated internal name, as JNI class lookup expects; it is the same
  // name ModuleReads uses as kCallbackClass.
  jclass callback = findClass(jni, "com/corvane/runtime/Callback");
  // A writable copy, as RegisterNatives is declared on non-const rows.
  JNINativeMethod methods[sizeof kCallbackNativeMethods / sizeof kCallbackNativeMethods[0]];
  // Copies only the three pointers of each row: the name and descriptor strings and the function
  // addresses stay those of the const table. sizeof methods covers the whole array, all 27 rows.
  std::memcpy(methods, kCallbackNativeMethods, sizeof methods);
  // Returns 0 on success and a negative value when a row fails, for instance when Callback
  // declares no native method of that name and descriptor; the VM then also leaves a
  // NoSuchMethodError pending.
  jint rc = jni->RegisterNatives(callback, methods, ourCallbackNativeMethodCount);
  // Runs right after the call, while any exception RegisterNatives raised is still pending and
  // before another JNI call could clear or replace it.
  assertJNI(jni);
  // Only rc == 0, JNI_OK, counts as success here.
  KASSERT_TEXT(rc == 0, "rc == 0");
  // Only the local reference is released. The binding made above belongs to the class, not to this
  // reference, and stays after it is deleted.
  jni->DeleteLocalRef(callback);
}

// Core's reference belongs to the caller, so it is neither looked up nor deleted here. The table
// goes to RegisterNatives as it stands, without a copy, since it is already a non-const array.
void registerCoreNatives(JNIEnv* jni, jclass core) {
  // All 45 rows go in one call. A row whose name or descriptor Core does not declare as native
  // makes the call return a negative value.
  jint rc = jni->RegisterNatives(core, ourCoreNativeMethods, ourCoreNativeMethodCount);
  assertJNI(jni);
  // Same order of checks as for Callback: the pending exception first, then the return code.
  KASSERT_TEXT(rc == 0, "rc == 0");
}
