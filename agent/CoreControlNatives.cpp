// The Core natives that switch CPU profiling and clear collected data,
// the allocation-recording settings getters, isFrequentSampling and the
// timing of the calibration. The status getter and telemetry switches live
// in CoreNatives.cpp.
//
// Locking: the switching and clearing natives hold ourLock for their whole
// work, so no sampling pass, engine event or snapshot sees a half-switched
// mode, but for the redefinition of the Callback class, which the switching
// natives make after ourLock, in the hold of a CallbackSwitch
// (CallbackRedefinition.h). The getters and isFrequentSampling read atomics without it, and the
// calibration's timing takes nothing: its traced calls take ourLock.

#include "agent/CallbackNatives.h"
#include "agent/CallbackRedefinition.h"
#include "agent/CoreNatives.h"
#include "agent/NoSnapshotNotices.h"
#include "agent/VMEvents.h"
#include "agent/VirtualThreadEvents.h"
#include "database/DB.h"
#include "database/DBRecords.h"
#include "engines/AllocationRowSettings.h"
#include "engines/CPUSampler.h"
#include "engines/CPUTracer.h"
#include "engines/CallCostCalibration.h"
#include "engines/Filter.h"
#include "engines/J2EERecorder.h"
#include "engines/ObjectEnumerator.h"
#include "engines/ProfilingSettings.h"
#include "engines/TelemetryHelper.h"
#include "engines/ThreadInfo.h"
#include "foundation/Globals.h"
#include "foundation/JNIHelpers.h"
#include "foundation/KLock.h"

namespace {

// The texts of the two mode rules, as the agent's Java side knows them.
const char kModeNeedsCPUTimes[] = "(mode & ProfilingModes::CPU_TIMES_BIT) != 0";
const char kModeOutsideCPUProfiling[] = "(mode & ~ProfilingModes::CPU_PROFILING) == 0";

void throwModeRefusal(JNIEnv* env, const char* rule, jlong mode) {
  // The mode is a long: printed whole, not cut to an int.
  throwException(env, (KString(rule) + " (" + KString((long)mode) + ", 0)").c_str());
}

KString filterText(JNIEnv* env, jstring text, bool wallTime) {
  if (text != nullptr) {
    return createUTFKStringFromJString(env, text);
  }
  return wallTime ? Filter::readWallTimeSpecFromFile(nullptr) : Filter::readFilterSpecFromFile(nullptr);
}

// The calibration's rounds: static int methods of the Java side that make
// that many calls, of the traced method or of its uninstrumented twin.
class JavaRounds : public CallCostCalibration::Rounds {
 public:
  JavaRounds(JNIEnv* env, jclass rounds)
      : myEnv(env), myClass(rounds), myTraced(lookUp(env, rounds, "tracedRound")), myPlain(nullptr) {
    // The second look-up only once the first has not thrown: no JNI call
    // with an exception pending.
    if (myTraced != nullptr) myPlain = lookUp(env, rounds, "plainRound");
  }

  bool usable() const { return myTraced != nullptr && myPlain != nullptr; }
  bool traced(int calls) override { return run(myTraced, calls); }

  // Null, with nothing pending, when the class lacks the method.
  static jmethodID lookUp(JNIEnv* env, jclass rounds, const char* name) {
    if (rounds == nullptr) return nullptr;
    jmethodID method = env->GetStaticMethodID(rounds, name, "(I)I");
    if (method == nullptr) env->ExceptionClear();  // NoSuchMethodError: nothing to time
    return method;
  }
  bool plain(int calls) override { return run(myPlain, calls); }

 private:
  bool run(jmethodID method, int calls) {
    (void)myEnv->CallStaticIntMethod(myClass, method, static_cast<jint>(calls));
    if (myEnv->ExceptionCheck()) {
      myEnv->ExceptionClear();
      return false;
    }
    return true;
  }

  JNIEnv* myEnv;
  jclass myClass;
  jmethodID myTraced;
  jmethodID myPlain;
};

// A "tablegeneration" row whose stamp moves tells a reader of the table
// stream that the table of that id was emptied.
void markTableCleared(int tableID) {
  ourDB->tableGenerationTable->getRecord(tableID)->stamp = ourDB->myCurrentStamp;
}

}  // namespace

jboolean JNICALL Java_com_corvane_runtime_Core_startCPUProfiling0(JNIEnv* env, jclass, jlong mode, jstring filters,
                                                                  jstring wallTimeSpec, jlong calibration) {
  FollowCPUProfilingWithMountEvents mountEvents;
  CallbackSwitch callbackSwitch;  // before ourLock (CallbackRedefinition.h)
  int64_t previousCalibration = 0;
  const char* refusal = nullptr;
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    if ((ourStatus & CPU_TIMES_BIT) != 0) {
      return JNI_FALSE;
    }
    // Filters first: a start refused for its mode below still leaves the
    // caller's filters in force, as a caller that sets filters and mode in one
    // call and retries with another mode expects.
    Filter::reloadFilters(filterText(env, filters, false), filterText(env, wallTimeSpec, true));
    if ((mode & CPU_TIMES_BIT) == 0) {
      refusal = kModeNeedsCPUTimes;
    } else if ((mode & ~CPU_PROFILING) != 0) {
      refusal = kModeOutsideCPUProfiling;
    } else {
      previousCalibration = ourCalibration;
      ourCalibration = calibration;
      ourStatus |= mode;
      if (CPUSampler::isSampling(mode)) {
        CPUSampler::chargeAllFromNow();  // what the threads used before is not the profile's
      }
    }
  }
  if (refusal != nullptr) {
    // Thrown with ourLock let go: an exception's constructor is Java code.
    throwModeRefusal(env, refusal, mode);
    return JNI_FALSE;
  }
  // Without ourLock: until the class is switched the tracing bit is set
  // while Callback still has its idle form, which records nothing.
  const bool switched = (mode & CPU_COUNTS_BIT) == 0 || redefineCallback(env);
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (!switched) {
    // The Callback class keeps its idle form (redefineCallback has logged
    // why): no entry would ever be recorded, so tracing does not start.
    ourStatus &= ~mode;
    ourCalibration = previousCalibration;
    return JNI_FALSE;
  }
  ourContainsInvocations = (ourStatus & CPU_COUNTS_BIT) != 0;
  updateExceptionEvents();
  if ((mode & CPU_J2EE_BIT) != 0) {
    J2EERecorder::startRun(isExceptionCatchEventOn());
    switchJ2EECallbacks(env);
  }
  // Sampling needs nothing more: the sampler thread notices CPU_TIMES_BIT
  // within its idle poll.
  return JNI_TRUE;
}

jint JNICALL Java_com_corvane_runtime_Core_stopCPUProfiling0(JNIEnv* env, jclass) {
  FollowCPUProfilingWithMountEvents mountEvents;
  CallbackSwitch callbackSwitch;  // before ourLock (CallbackRedefinition.h)
  bool tracing = false;
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    const jlong status = ourStatus;
    if ((status & CPU_TIMES_BIT) == 0) {
      return 0;
    }
    tracing = (status & CPU_COUNTS_BIT) != 0;
    if (tracing) {
      // No exit of a call open now will be seen: book what it ran up to
      // here, and let each thread rebuild its path from its stack at the
      // next start.
      CPUTracer::forgetOpenCallsOfAllThreads();
      CPUTracer::forgetMounts();
    }
    ourStatus &= ~CPU_PROFILING;
    // The calibration's run (calibration -1) records nothing of the
    // program's: its rows go with its thread.
    if (ourCalibration >= 0) {
      noteRecordingStopped();
    }
    updateExceptionEvents();
    if ((status & CPU_J2EE_BIT) != 0) {
      switchJ2EECallbacks(env);
    }
  }
  if (tracing) {
    // Back to the idle form, without ourLock; a failure (logged) leaves the
    // recording form, whose natives record nothing once the bit is clear.
    (void)redefineCallback(env);
  }
  return tracing ? 1 : 2;
}

jlong JNICALL Java_com_corvane_runtime_Core_measureTracedCallCost0(JNIEnv* env, jclass, jclass rounds) {
  JavaRounds javaRounds(env, rounds);
  if (!javaRounds.usable()) {
    return 0;
  }
  ThreadInfo* info = getThreadInfoJVMTI(nullptr);
  if (info == nullptr) {
    return 0;  // a thread the agent does not know: its calls would not be traced
  }
  {
    // From now on this thread is the one traced while calibrating, and its
    // rows go when it ends.
    LockHolder holder(&ourLock, LOCK_PLACE);
    info->myCalibrationThread = true;
  }
  return static_cast<jlong>(CallCostCalibration::measure(javaRounds));
}

jboolean JNICALL Java_com_corvane_runtime_Core_getAllocationRecordingSettingsRecordEachEnabled(JNIEnv*, jclass) {
  return ourAllocationRecordingSettings.recordEachEnabled ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL Java_com_corvane_runtime_Core_getAllocationRecordingSettingsRecordEach(JNIEnv*, jclass) {
  return ourAllocationRecordingSettings.recordEach;
}

jboolean JNICALL Java_com_corvane_runtime_Core_getAllocationRecordingSettingsSizeLimitEnabled(JNIEnv*, jclass) {
  return ourAllocationRecordingSettings.sizeLimitEnabled ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL Java_com_corvane_runtime_Core_getAllocationRecordingSettingsSizeLimit(JNIEnv*, jclass) {
  return ourAllocationRecordingSettings.sizeLimit;
}

void JNICALL Java_com_corvane_runtime_Core_clearAllocationData0(JNIEnv*, jclass) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (ourObjectEnumerator != nullptr) {
    ourObjectEnumerator->clearAllocators();
  }
  ourDB->allocInfoTable->clearTable();
  markTableCleared(ALLOCINFO_TABLE_ID);
  AllocationRowSettings::rowsCleared((ourStatus & ALLOCATION_RECORDING_BIT) != 0);
}

void JNICALL Java_com_corvane_runtime_Core_clearCPUData0(JNIEnv*, jclass) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  // Each thread's next sample charges from now: nothing used before the
  // clear is the profile's.
  forEachLiveThreadInfo([](ThreadInfo* info) {
    CPUSampler::chargeFromNow(info);
    info->clearCPUAndJ2EEInfo();
  });
  CPUSampler::chargeFromNow(ourOldestDeadThreads);
  ourOldestDeadThreads->clearCPUAndJ2EEInfo();
  ourDB->cpuProfilingTable->clearTable();
  markTableCleared(CPUPROFILING_TABLE_ID);
  ourDB->j2eeTable->clearTable();
  markTableCleared(J2EE_TABLE_ID);
}

jboolean JNICALL Java_com_corvane_runtime_Core_isFrequentSampling(JNIEnv*, jclass) {
  return isFrequentSampling() ? JNI_TRUE : JNI_FALSE;
}
