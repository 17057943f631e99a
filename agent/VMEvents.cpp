#include "agent/VMEvents.h"

#include <atomic>
#include <cstring>

#include "agent/ClassLoadHook.h"
#include "agent/ExitSequence.h"
#include "agent/JNIRedirection.h"
#include "agent/ModuleReads.h"
#include "agent/NativeRegistration.h"
#include "agent/Options.h"
#include "database/DB.h"
#include "database/DBRecords.h"
#include "engines/AgentEventWork.h"
#include "engines/CPUSampler.h"
#include "engines/AllocationRecorder.h"
#include "engines/CPUTracer.h"
#include "engines/ClassLoadingProbe.h"
#include "engines/CollectionCount.h"
#include "engines/Exceptions.h"
#include "engines/Filter.h"
#include "engines/KFrameStorage.h"
#include "engines/J2EERecorder.h"
#include "engines/OwnStackReader.h"
#include "engines/ThreadInfo.h"
#include "foundation/AgentThreadPacing.h"
#include "foundation/DebugSwitches.h"
#include "foundation/Globals.h"
#include "foundation/JNIHelpers.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KAssert.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"
#include "probes/DefinitionsInFlight.h"
#include "snapshot/OOMESnapshotDetector.h"

jclass ourClassCoreGlobalRef = nullptr;

namespace {

const char kCoreClass[] = "com/corvane/runtime/Core";
const char kInitSignature[] =
    "(ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIZZZZJIJIIZIJ)Z";

jmethodID staticMethod(JNIEnv* jni, jclass clazz, const char* name, const char* signature) {
  jmethodID method = jni->GetStaticMethodID(clazz, name, signature);
  assertJNI(jni);
  KASSERT_TEXT(method != nullptr, "method");
  return method;
}

void startCPUProfilingAtStartup(JNIEnv* jni, jclass core) {
  const jlong mode = (ourOptions.myTracing ? CPU_TIMES_BIT | CPU_COUNTS_BIT : CPU_TIMES_BIT) |
                     (ourOptions.myNoJ2EE ? 0 : CPU_J2EE_BIT);
  jstring filters = newStringUTF(jni, Filter::readFilterSpecFromFile(ourOptions.myFilters));
  jstring wallTime = newStringUTF(jni, Filter::readWallTimeSpecFromFile(ourOptions.myWallTimeSpec));
  jmethodID method = staticMethod(jni, core, "startCPUProfiling", "(JLjava/lang/String;Ljava/lang/String;)V");
  jni->CallStaticVoidMethod(core, method, mode, filters, wallTime);
  assertJNI(jni);
  jni->DeleteLocalRef(filters);
  jni->DeleteLocalRef(wallTime);
}

// Whether each exception event is on now; both are off until the first
// updateExceptionEvents. Guarded by ourLock.
bool ourExceptionEventOn = false;
bool ourExceptionCatchEventOn = false;
// Whether debug=exceptions has logged the events' state once.
bool ourExceptionEventsReported = false;

// Whether the main environment holds the capability of the exception events,
// as the VM tells; asked once, after Agent_OnLoad added the capabilities.
enum class ExceptionCapability { kNotAsked, kHeld, kLeftOut };
std::atomic<ExceptionCapability> ourExceptionCapability{ExceptionCapability::kNotAsked};

bool holdsExceptionCapability() {
  ExceptionCapability known = ourExceptionCapability.load(std::memory_order_acquire);
  if (known == ExceptionCapability::kNotAsked) {
    jvmtiCapabilities capabilities;
    std::memset(&capabilities, 0, sizeof capabilities);
    check_JVMTI_error(ourJVMTI->GetCapabilities(&capabilities));
    known = capabilities.can_generate_exception_events ? ExceptionCapability::kHeld : ExceptionCapability::kLeftOut;
    ourExceptionCapability.store(known, std::memory_order_release);
  }
  return known == ExceptionCapability::kHeld;
}

void switchEvent(jvmtiEvent event, const char* name, bool on, bool* state) {
  if (*state == on) {
    return;
  }
  const jvmtiError error = ourJVMTI->SetEventNotificationMode(on ? JVMTI_ENABLE : JVMTI_DISABLE, event, nullptr);
  if (error != JVMTI_ERROR_NONE) {
    Logger::message(KString("Cannot switch the JVMTI event ") + name + (on ? " on" : " off") + " (JVMTI error " +
                        KString(static_cast<long>(error)) + ")",
                    nullptr);
    return;
  }
  *state = on;
}

void startAgentThread(JNIEnv* jni, const char* name, jvmtiStartFunction body, void* arg) {
  jthread thread = createThreadObject(jni, name);
  check_JVMTI_error(ourJVMTI->RunAgentThread(thread, body, arg, JVMTI_THREAD_MAX_PRIORITY));
  jni->DeleteLocalRef(thread);
}

}  // namespace

bool isExceptionCatchEventOn() { return ourExceptionCatchEventOn; }

void updateExceptionEvents() {
  if (ourJVMTI == nullptr) {
    return;  // no VM (the natives' unit tests): no event to switch
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  // Called after every switch of a mode that reads the events: a catch
  // from here on must not trust what its throw knew (Exceptions.h).
  Exceptions::eventsSwitched();
  const bool exceptionBefore = ourExceptionEventOn;
  const bool catchBefore = ourExceptionCatchEventOn;
  const jlong status = ourStatus;
  // Without the capability only tracing or J2EE timing can ask (telemetry
  // is refused), and the options that left it out also left their classes
  // uninstrumented: there is nothing for the events to mend.
  const bool held = holdsExceptionCapability();
  // Tracing must see every throw (the unwound calls' exits never come);
  // J2EE timing only the catches, which close the calls they unwound.
  switchEvent(JVMTI_EVENT_EXCEPTION, "Exception", held && (status & (EXCEPTION_TELEMETRY | CPU_COUNTS_BIT)) != 0,
              &ourExceptionEventOn);
  switchEvent(JVMTI_EVENT_EXCEPTION_CATCH, "ExceptionCatch",
              held && (status & (EXCEPTION_TELEMETRY | CPU_J2EE_BIT)) != 0, &ourExceptionCatchEventOn);
  const bool changed = exceptionBefore != ourExceptionEventOn || catchBefore != ourExceptionCatchEventOn;
  if ((changed || !ourExceptionEventsReported) && DebugSwitches::isDebug("exceptions")) {
    // Whether the events are on, or can be, shows only in the application's
    // speed: a test reads it here.
    ourExceptionEventsReported = true;
    Logger::message(KString("exception events: Exception ") + (ourExceptionEventOn ? "on" : "off") +
                        ", ExceptionCatch " + (ourExceptionCatchEventOn ? "on" : "off") + "; capability " +
                        (held ? "held" : "not held"),
                    nullptr);
  }
}

bool exceptionEventsAvailable() {
  return ourJVMTI == nullptr || holdsExceptionCapability();
}

jthread createThreadObject(JNIEnv* jni, const char* name) {
  jclass threadClass = findClass(jni, "java/lang/Thread");
  jmethodID constructor = jni->GetMethodID(threadClass, "<init>", "(Ljava/lang/String;)V");
  assertJNI(jni);
  KASSERT(constructor != nullptr);
  jstring threadName = jni->NewStringUTF(name);
  assertJNI(jni);
  jthread thread = jni->NewObject(threadClass, constructor, threadName);
  assertJNI(jni);
  jni->DeleteLocalRef(threadName);
  jni->DeleteLocalRef(threadClass);
  return thread;
}

jclass initializeCore(JNIEnv* jni) {
  jclass core = findClass(jni, kCoreClass);
  ourClassCoreGlobalRef = static_cast<jclass>(jni->NewGlobalRef(core));
  KASSERT(ourClassCoreGlobalRef != nullptr);
  registerCoreNatives(jni, core);

  jmethodID init = jni->GetStaticMethodID(core, "init", kInitSignature);
  assertJNI(jni);
  KASSERT_TEXT(init != nullptr, "mid_init");

  jstring listenHost = newStringUTF(jni, ourOptions.myListenHost);
  jstring sessionName = newStringUTF(jni, ourOptions.getSessionName());
  jstring snapshotDir = newStringUTF(jni, ourOptions.mySnapshotDir);
  jstring profilerUIPath = newStringUTF(jni, ourOptions.myProfilerUIPath);
  const jboolean ok = jni->CallStaticBooleanMethod(
      core, init, static_cast<jint>(ourOptions.myPort), listenHost, sessionName, snapshotDir, profilerUIPath,
      static_cast<jint>(ourOptions.myIDEPort), static_cast<jint>(ourOptions.myUsedMemThreshold),
      static_cast<jboolean>(!ourOptions.myDisableTracing), static_cast<jboolean>(!ourOptions.myDisableAlloc),
      static_cast<jboolean>(!ourOptions.myDisableJ2EE), static_cast<jboolean>(ourOptions.myOnlyLocal),
      static_cast<jlong>(ourDB->myCreated), static_cast<jint>(ourOptions.myDelay), static_cast<jlong>(cvp_getpid()),
      static_cast<jint>(ourOptions.myTelemetryRecordLimit), static_cast<jint>(ourOptions.myProbeTableLengthLimit),
      static_cast<jboolean>(!ourOptions.myDisableOOMEDumper), static_cast<jint>(ourOptions.myPeriodicSnapshotPeriod),
      static_cast<jlong>(ourOptions.myPeriodicSnapshotType));
  assertJNI(jni);
  if (!ok) {
    // The Java side has said why on its own output. The fatal path, not
    // exit(): the VM's threads are running, and exit() would run the
    // library's static destructors under them.
    LOG_ERROR("Core.init refused to start the agent");
  }
  jni->DeleteLocalRef(listenHost);
  jni->DeleteLocalRef(sessionName);
  jni->DeleteLocalRef(snapshotDir);
  jni->DeleteLocalRef(profilerUIPath);
  return core;
}

void JNICALL vm_start_handler(jvmtiEnv* /*jvmti*/, JNIEnv* jni) {
  rememberStartingThread();
  redirectJNIFunctions();
  registerCallbackNatives(jni);
}

void JNICALL vm_init_handler(jvmtiEnv* /*jvmti*/, JNIEnv* jni, jthread /*thread*/) {
  rememberClassesLoadedBeforeTheHook(jni);
  // Before any mode starts: the modules defined so far read the agent's.
  ModuleReads::onVMInit(jni);
  AllocationRecorder::onVMInit(jni);
  jclass core = initializeCore(jni);
  if (ourOptions.myTracing || ourOptions.mySampling) {
    startCPUProfilingAtStartup(jni, core);
  }
  if (ourOptions.myStartAllocationRecording) {
    jmethodID method = staticMethod(jni, core, "startAllocationRecording", "(ZIZI)V");
    jni->CallStaticVoidMethod(core, method, static_cast<jboolean>(ourOptions.myRecordEachEnabled),
                              static_cast<jint>(ourOptions.myRecordEach),
                              static_cast<jboolean>(ourOptions.mySizeLimitEnabled),
                              static_cast<jint>(ourOptions.mySizeLimit));
    assertJNI(jni);
  }
  if (ourOptions.myMonitors) {
    jmethodID method = staticMethod(jni, core, "startMonitorProfiling", "()V");
    jni->CallStaticVoidMethod(core, method);
    assertJNI(jni);
  }
  jni->DeleteLocalRef(core);

  startAgentThread(jni, "CVPAgent-CPUSampler", sampler_thread_entry, nullptr);
  startAgentThread(jni, "CVPAgent-OOMESnapshotDetector", oome_detector_thread_entry, ourJVMTIOOMEDetectorLock);
  startUpFinished();
}

void JNICALL vm_death_handler(jvmtiEnv* /*jvmti*/, JNIEnv* jni) { vmDying(jni, &ourClassCoreGlobalRef); }

// Exceptions are thrown and caught by the million in some applications, on
// every thread: while no mode that uses these events runs, the handlers
// return before touching ourLock or the thread-local storage. The status is
// read again under the lock, where a mode switch cannot race with the work.
// Exception telemetry does what needs no lock before taking it, the read of
// the thread's own stack above all, and deletes what it no longer needs
// after letting it go (Exceptions::Event); telemetry switched on meanwhile
// does it all under the lock. The rest of a handler's run, its wait for
// ourLock included, is the agent's work: the sampler books it apart
// (AgentEventWork.h).
void JNICALL exception_handler(jvmtiEnv* /*jvmti*/, JNIEnv* jni, jthread /*thread*/, jmethodID method,
                               jlocation /*location*/, jobject exception, jmethodID catchMethod,
                               jlocation /*catchLocation*/) {
  const jlong status = ourStatus;
  if ((status & (CPU_COUNTS_BIT | EXCEPTION_TELEMETRY)) == 0) {
    return;
  }
  AgentEventWork::Scope agentWork;
  // The thread's own storage: no lock needed, and only its own end frees it.
  ThreadInfo* info = getThreadInfoJVMTI(nullptr);
  if (info == nullptr) {
    return;
  }
  Exceptions::Event telemetry(jni, info);
  if ((status & EXCEPTION_TELEMETRY) != 0) {
    telemetry.prepareThrow(method, exception, catchMethod);
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  if ((ourStatus & CPU_COUNTS_BIT) != 0) {
    // The exits of the frames the exception unwinds never come: the open
    // calls are booked now and the path rebuilt at the next entry.
    CPUTracer::forgetOpenCalls(info, true);
  }
  if ((ourStatus & EXCEPTION_TELEMETRY) != 0) {
    telemetry.handleException(method, exception, catchMethod);
  }
}

void JNICALL exception_catch_handler(jvmtiEnv* /*jvmti*/, JNIEnv* jni, jthread /*thread*/, jmethodID method,
                                     jlocation /*location*/, jobject exception) {
  const jlong status = ourStatus;
  if ((status & (CPU_J2EE_BIT | EXCEPTION_TELEMETRY)) == 0) {
    return;
  }
  AgentEventWork::Scope agentWork;
  ThreadInfo* info = getThreadInfoJVMTI(nullptr);
  if (info == nullptr) {
    return;
  }
  Exceptions::Event telemetry(jni, info);
  if ((status & EXCEPTION_TELEMETRY) != 0) {
    telemetry.prepareCatch(method, exception);
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  if ((ourStatus & CPU_J2EE_BIT) != 0 && (!info->myJ2EERecords.empty() || !info->myJ2EETimesNs.empty())) {
    // The calls the exception unwound never reach their exits: closed here,
    // with their time so far, so that no later exit takes them for its own.
    J2EERecorder::closeUnwoundCalls(jni, info);
  }
  if ((ourStatus & EXCEPTION_TELEMETRY) != 0) {
    telemetry.handleExceptionCatch(method, exception);
  }
}

void JNICALL class_load_handler(jvmtiEnv* /*jvmti*/, JNIEnv* /*jni*/, jthread /*thread*/, jclass klass) {
  DefinitionsInFlight::classLoaded(klass);
}

void JNICALL class_prepare_handler(jvmtiEnv* /*jvmti*/, JNIEnv* jni, jthread /*thread*/, jclass klass) {
  AgentEventWork::Scope agentWork;
  ModuleReads::onClassPrepare(jni, klass);
  (void)cvpInitImpl(jni, klass, -1);
  ClassLoadingProbe::onClassPrepare(jni, klass);
}

void JNICALL vm_object_alloc_handler(jvmtiEnv* /*jvmti*/, JNIEnv* jni, jthread /*thread*/, jobject object,
                                     jclass /*klass*/, jlong /*size*/) {
  vmObjectAllocated(jni, object);
}

void JNICALL gc_finish_handler(jvmtiEnv* /*jvmti*/) {
  CollectionCount::onCollectionFinished();
}

void JNICALL oome_detector_thread_entry(jvmtiEnv* jvmti, JNIEnv* /*jni*/, void* arg) {
  char* path = ourOptions.getHeapDumpPath();
  if (path == nullptr) return;
  watchForOOMEHeapDump(path, jvmti, static_cast<jrawMonitorID>(arg));
  free(path);
}
