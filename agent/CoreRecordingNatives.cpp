// The Core natives that switch allocation recording and monitor profiling
// and clear monitor and exception data. (The allocation settings getters
// and clearAllocationData0 are in CoreControlNatives.cpp, the exception
// telemetry switches in CoreNatives.cpp.)
//
// Locking: each holds ourLock from start to end, JVMTI calls included, so
// no event handler sees a half-switched mode (the first start of allocation
// recording retransforms the early classes before it takes the lock, and
// the allocation switches redefine the Callback class after it, in the
// hold of a CallbackSwitch: CallbackRedefinition.h).

#include "agent/CallbackRedefinition.h"
#include "agent/CoreNatives.h"
#include "agent/EarlyClassAllocations.h"
#include "agent/NoSnapshotNotices.h"
#include "engines/AllocationRowSettings.h"
#include "engines/Exceptions.h"
#include "engines/Monitors.h"
#include "engines/ProfilingSettings.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KAssert.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

namespace {

const jvmtiEvent kMonitorEvents[] = {JVMTI_EVENT_MONITOR_CONTENDED_ENTER, JVMTI_EVENT_MONITOR_CONTENDED_ENTERED,
                                     JVMTI_EVENT_MONITOR_WAIT, JVMTI_EVENT_MONITOR_WAITED};

void switchMonitorEvents(jvmtiEventMode mode) {
  for (jvmtiEvent event : kMonitorEvents) {
    check_JVMTI_error(ourJVMTI->SetEventNotificationMode(mode, event, nullptr));
  }
}

}  // namespace

jboolean JNICALL Java_com_corvane_runtime_Core_startAllocationRecording0(JNIEnv* env, jclass, jboolean recordEachEnabled,
                                                                         jint recordEach, jboolean sizeLimitEnabled,
                                                                         jint sizeLimit) {
  // Before ourLock: the retransformation runs the class-load hook, which
  // takes it, and may wait for classes that other threads load under it.
  EarlyClassAllocations::retransformOnce(env);
  CallbackSwitch callbackSwitch;  // before ourLock (CallbackRedefinition.h)
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    if ((ourStatus & ALLOCATION_RECORDING_BIT) != 0) {
      return JNI_FALSE;
    }
    ourAllocationRecordingSettings.recordEachEnabled = recordEachEnabled != JNI_FALSE;
    ourAllocationRecordingSettings.recordEach = recordEach;
    ourAllocationRecordingSettings.sizeLimitEnabled = sizeLimitEnabled != JNI_FALSE;
    ourAllocationRecordingSettings.sizeLimit = sizeLimit;
    // Noted even if the switch below fails: objects may be recorded meanwhile.
    AllocationRowSettings::recordingStarted();
    ourStatus |= ALLOCATION_RECORDING_BIT;
  }
  // The Callback class now forwards instrumented allocations to cvpInit0
  // (switched without ourLock); when it cannot be switched (logged there)
  // the mode does not start.
  const bool switched = redefineCallback(env);
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (!switched) {
    ourStatus &= ~ALLOCATION_RECORDING_BIT;
    return JNI_FALSE;
  }
  check_JVMTI_error(ourJVMTI->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_OBJECT_ALLOC, nullptr));
  return JNI_TRUE;
}

jboolean JNICALL Java_com_corvane_runtime_Core_stopAllocationRecording0(JNIEnv* env, jclass) {
  CallbackSwitch callbackSwitch;  // before ourLock (CallbackRedefinition.h)
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    if ((ourStatus & ALLOCATION_RECORDING_BIT) == 0) {
      return JNI_FALSE;
    }
    ourStatus &= ~ALLOCATION_RECORDING_BIT;
    noteRecordingStopped();
    check_JVMTI_error(ourJVMTI->SetEventNotificationMode(JVMTI_DISABLE, JVMTI_EVENT_VM_OBJECT_ALLOC, nullptr));
  }
  (void)redefineCallback(env);
  return JNI_TRUE;
}

jboolean JNICALL Java_com_corvane_runtime_Core_startMonitorProfiling0(JNIEnv* env, jclass) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  if ((ourStatus & MONITORS_BIT) != 0) {
    return JNI_FALSE;
  }
  KASSERT_TEXT(ourJVMTI != nullptr, "ourJVMTI");
  KASSERT_TEXT(env != nullptr, "jni");
  ourStatus |= MONITORS_BIT;
  switchMonitorEvents(JVMTI_ENABLE);
  Monitors::ourMonitorRecordingStartNs = getTimeNs();
  return JNI_TRUE;
}

jboolean JNICALL Java_com_corvane_runtime_Core_stopMonitorProfiling0(JNIEnv* env, jclass) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  if ((ourStatus & MONITORS_BIT) == 0) {
    return JNI_FALSE;
  }
  KASSERT_TEXT(ourJVMTI != nullptr, "ourJVMTI");
  KASSERT_TEXT(env != nullptr, "jni");
  switchMonitorEvents(JVMTI_DISABLE);
  ourStatus &= ~MONITORS_BIT;
  noteRecordingStopped();
  Monitors::ourMonitorRecordingLastNs = getTimeNs();
  return JNI_TRUE;
}

void JNICALL Java_com_corvane_runtime_Core_clearMonitorData0(JNIEnv*, jclass) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  Monitors::ourMonitorRecordingStartNs = getTimeNs();
  Monitors::clearMonitorData();
}

void JNICALL Java_com_corvane_runtime_Core_clearExceptions0(JNIEnv*, jclass) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  Exceptions::clearExceptions();
}
