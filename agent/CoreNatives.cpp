// The Core natives that need no engine beyond what exists: status and
// telemetry switches, clocks, host id, log lines, properties, statistics.
// The getters and clocks take no lock; everything that changes shared state
// takes ourLock.

#include "agent/CoreNatives.h"

#include "agent/Options.h"
#include "agent/VMEvents.h"
#include "database/DB.h"
#include "database/StringPool.h"
#include "engines/ThreadInfo.h"
#include "foundation/Globals.h"
#include "foundation/JNIHelpers.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"
#include "foundation/UptimeProvider.h"

namespace {

// Sets or clears bits of ourStatus; true when the status changed.
jboolean switchStatusBits(jlong bits, bool on) {
  // ourLock makes the read-modify-write of ourStatus and the event update that follows one step
  // for concurrent switchers. updateExceptionEvents runs on every switch, even one that changes
  // nothing. The result compares the old and new bits: enabling STACK_TELEMETRY when it is already
  // set leaves ourStatus equal to before and gives JNI_FALSE.
  LockHolder holder(&ourLock, LOCK_PLACE);
  const jlong before = ourStatus;
  ourStatus = on ? (ourStatus | bits) : (ourStatus & ~bits);
  updateExceptionEvents();
  return ourStatus != before ? JNI_TRUE : JNI_FALSE;
}

}  // namespace

// Read without ourLock, so a switch in progress on another thread may or may not be seen yet.
jlong JNICALL Java_com_corvane_runtime_Core_getStatus(JNIEnv*, jclass) {
  return ourStatus;
}

jboolean JNICALL Java_com_corvane_runtime_Core_enableStackTelemetry0(JNIEnv*, jclass) {
  return switchStatusBits(STACK_TELEMETRY, true);
}

jboolean JNICALL Java_com_corvane_runtime_Core_disableStackTelemetry0(JNIEnv*, jclass) {
  return switchStatusBits(STACK_TELEMETRY, false);
}

jboolean JNICALL Java_com_corvane_runtime_Core_enableExceptionTelemetry0(JNIEnv*, jclass) {
  // Checked before any lock: when the VM's exception events were left out at start-up, the refusal
  // is logged and ourStatus is not touched.
  if (!exceptionEventsAvailable()) {
    Logger::message("exception telemetry not switched on: the start-up options disableexceptiontelemetry, "
                    "disabletracing and disablej2ee (or disableall, which sets all three) left out the VM's "
                    "exception events; start the application without them to record exceptions");
    return JNI_FALSE;
  }
  return switchStatusBits(EXCEPTION_TELEMETRY, true);
}

jboolean JNICALL Java_com_corvane_runtime_Core_disableExceptionTelemetry0(JNIEnv*, jclass) {
  return switchStatusBits(EXCEPTION_TELEMETRY, false);
}

jlong JNICALL Java_com_corvane_runtime_Core_getCurrentThreadCPUTimeNs(JNIEnv*, jclass) {
  return getCurrentThreadCPUTimeNs();
}

jlong JNICALL Java_com_corvane_runtime_Core_getProcessCPUTimeNs(JNIEnv*, jclass) {
  return getProcessCPUTimeNs();
}

jlong JNICALL Java_com_corvane_runtime_Core_getUptimeMs(JNIEnv*, jclass) {
  return ourUptimeProvider.getUptimeMs();
}

jint JNICALL Java_com_corvane_runtime_Core_getTelemetryPeriodMs(JNIEnv*, jclass) {
  return ourOptions.myTelemetryPeriodMs;
}

jstring JNICALL Java_com_corvane_runtime_Core_getHostID(JNIEnv* env, jclass) {
  return newStringUTF(env, getHostID());
}

void JNICALL Java_com_corvane_runtime_Core_messageToLogFile(JNIEnv* env, jclass, jstring text) {
  // The text comes from Java: one call is one log line, whatever it holds.
  Logger::message(Logger::asOneLine(createUTFKStringFromJString(env, text)));
}

// enabled counts as true only when it equals 1; a thread for which getThreadInfoJVMTI finds no
// ThreadInfo is left unchanged.
void JNICALL Java_com_corvane_runtime_Core_setThreadTemporaryEnabled(JNIEnv*, jclass, jboolean enabled) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  ThreadInfo* info = getThreadInfoJVMTI(nullptr);
  if (info != nullptr) {
    info->myTemporaryEnabled = enabled == 1;
  }
}

// The statistics text is copied out under ourLock, and the Java string is made only after the lock
// is released.
jstring JNICALL Java_com_corvane_runtime_Core_getDatabaseStatistics(JNIEnv* env, jclass) {
  KString statistics;
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    statistics = ourDB->getStatistics();
  }
  return newStringUTF(env, statistics);
}

// Both strings are converted before ourLock is taken. A null value becomes string id 0 without
// entering the pool. Any other value is looked up in the string pool with true as the second
// argument, and its index goes to ourDB->setProperty, whose result is returned to Java.
jint JNICALL Java_com_corvane_runtime_Core_setProperty(JNIEnv* env, jclass, jstring name, jstring value) {
  const KString nameText = createUTFKStringFromJString(env, name);
  const KString valueText = createUTFKStringFromJString(env, value);
  LockHolder holder(&ourLock, LOCK_PLACE);
  const int valueSid = value != nullptr ? ourDB->stringPool->getDBIndex(valueText.c_str(), true) : 0;
  return ourDB->setProperty(nameText.c_str(), valueSid);
}

// The row index returned here is what setPropertyByRecordIndex accepts; that native refuses any
// index at or beyond the table's capacity.
jint JNICALL Java_com_corvane_runtime_Core_findPropertyRecordIndex(JNIEnv*, jclass, jint nameSid) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  return ourDB->findPropertyRecordIndex(nameSid);
}

