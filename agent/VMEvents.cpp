#include "agent/VMEvents.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "agent/ClassLoadHook.h"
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
#include "engines/Exceptions.h"
#include "engines/Filter.h"
#include "engines/KFrameStorage.h"
#include "engines/J2EERecorder.h"
#include "engines/ObjectEnumerator.h"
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

bool ourVMInitCalled = false;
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

// The exit snapshot runs on the exiting thread, whatever room it has left:
// a System.exit from a nearly full stack, or an exit with the heap held
// full, throws in its Java half. The exception is the snapshot's, not the
// application's: it is said here (the log, and unless quiet standard
// error, as any failed exit snapshot) and cleared, so that the VM's exit and
// its status stay the application's. Only JNI and JVMTI calls that need
// neither Java code nor the Java heap name it.
void sayExitSnapshotNotMade(JNIEnv* jni) {
  if (!jni->ExceptionCheck()) {
    return;
  }
  jthrowable thrown = jni->ExceptionOccurred();
  jni->ExceptionClear();
  KString name("an exception");
  if (thrown != nullptr) {
    jclass klass = jni->GetObjectClass(thrown);
    KJVMTIMemory<char> signature;
    if (klass != nullptr && ourJVMTI->GetClassSignature(klass, signature.receive(), nullptr) == JVMTI_ERROR_NONE &&
        signature.get() != nullptr && signature.get()[0] == 'L') {
      name = KString(signature.get() + 1);
      name = name.substring(0, name.length() - 1);  // the ';'
      name.replace('/', '.');
    }
    if (klass != nullptr) jni->DeleteLocalRef(klass);
    jni->DeleteLocalRef(thrown);
  }
  KString why;
  if (name == "java.lang.StackOverflowError") {
    why = ": the exiting thread's stack is full";
  } else if (name == "java.lang.OutOfMemoryError") {
    why = ": the Java heap is full";
  }
  Logger::message(KString("snapshot on exit not made: ") + name + " on the exiting thread" + why,
                  ourOptions.myQuiet ? nullptr : stderr);
}

// The start-up pass (the VMInit handler) as the VMDeath handler sees it. The
// VM posts VMStart and VMInit on the thread that creates it; an agent
// loaded before this one gets its VMInit first and may run Java code there
// (a -javaagent's premain) that calls System.exit, or starts a thread that
// does, while this agent's VMInit is still to come or running.
std::mutex ourStartUpMutex;
std::condition_variable ourStartUpDone;
bool ourStartUpFinished = false;  // under ourStartUpMutex
std::thread::id ourStartingThread;  // written by VMStart, before any other thread can exit the VM
std::atomic<bool> ourStartingThreadKnown(false);

// How long the exit waits for a start-up pass that runs on another thread.
// The pass retransforms the JDK's earliest classes when allocation
// recording starts with the VM, well below a second on two busy CPUs; the
// bound is for a pass that can never end, blocked by what the exiting
// thread holds (System.exit from a class initializer the pass needs).
constexpr int kStartUpWaitSeconds = 20;

void finishStartUp() {
  std::lock_guard<std::mutex> holder(ourStartUpMutex);
  ourStartUpFinished = true;
  ourStartUpDone.notify_all();
}

// Whether the start-up pass has finished, waiting for it when another
// thread runs it or is yet to run it. False when it cannot finish any more:
// the exit comes on the thread that would run it (the VM posts no event
// after this one), or it has not finished within the bound.
bool awaitStartUp(KString* op_why) {
  std::unique_lock<std::mutex> holder(ourStartUpMutex);
  if (ourStartUpFinished) {
    return true;
  }
  if (ourStartingThreadKnown.load(std::memory_order_acquire) && ourStartingThread == std::this_thread::get_id()) {
    *op_why = "the VM exited on its starting thread before the agent's start-up had run (another agent's start-up "
              "ended it)";
    return false;
  }
  Logger::message("the VM began to exit before the agent's start-up had finished: the exit waits for it");
  if (ourStartUpDone.wait_for(holder, std::chrono::seconds(kStartUpWaitSeconds), [] { return ourStartUpFinished; })) {
    return true;
  }
  *op_why = KString("the agent's start-up had not finished ") + KString(kStartUpWaitSeconds) +
            " s after the VM began to exit";
  return false;
}

// The snapshot the exit makes, by the modes running (status) and the exit
// options: 1 a memory snapshot, 0 a performance snapshot, -1 none.
jlong exitSnapshotKind(jlong status) {
  if (ourOptions.myOnExitMemory || (status & ALLOCATION_RECORDING_BIT) != 0) {
    return 1;
  }
  if (ourOptions.myOnExitSnapshot || (status & (CPU_TIMES_BIT | MONITORS_BIT)) != 0) {
    return 0;
  }
  return -1;
}

void startAgentThread(JNIEnv* jni, const char* name, jvmtiStartFunction body, void* arg) {
  jthread thread = createThreadObject(jni, name);
  check_JVMTI_error(ourJVMTI->RunAgentThread(thread, body, arg, JVMTI_THREAD_MAX_PRIORITY));
  jni->DeleteLocalRef(thread);
}

}  // namespace

bool isExceptionCatchEventOn() { return ourExceptionCatchEventOn; }

// Why at the exit's first sign: when HotSpot starts dying (post_vm_death,
// before any VMDeath handler runs) it flushes the pending ObjectFree events
// of every environment that has the event on: it waits, without a
// safepoint check, until the thread posting them (the service thread, after
// a collection freed tagged objects) is done. A safepoint that comes
// meanwhile (a System.gc() loop on a daemon thread, any collection) stops
// the posting thread on its way back from the handler: the VM thread then
// waits for the dying thread, which waits for the poster, for ever. With
// the event off the flush only drops the dead tags. Shutdown hooks run
// before that flush, in System.exit and in the end of the last non-daemon
// thread alike; Runtime.halt runs none.
//
// Switching the event off flushes the same way (HotSpot posts what is
// pending first), so it must not meet a batch being posted either: from
// here on nothing new is tagged (ourExitBegun), and the switch waits until
// no event has come for kQuietMs, which a batch in progress, posted one
// event after the other, does not leave (a safepoint that holds the poster
// lasts a collection of this heap: milliseconds). A batch that begins in
// the instant between the last look and the switch can still meet it: its
// tags were dead before the exit began.
constexpr int kQuietMs = 100;
constexpr int kLookMs = 10;
constexpr int kMostQuietWaitMs = 5000;

void quietObjectFreeEvents() {
  static std::atomic<bool> done(false);
  if (done.exchange(true)) {
    return;
  }
  ourExitBegun = true;
  {
    // Under ourLock, so that a recording that has passed its check of
    // ourExitBegun has set its tag before the count is first read.
    LockHolder holder(&ourLock, LOCK_PLACE);
  }
  int waitedMs = 0;
  const bool tagsGiven = ourObjectEnumerator != nullptr && ourObjectEnumerator->getLiveCount() > 0;
  if (tagsGiven || ourObjectFreeEventCount.load(std::memory_order_relaxed) > 0) {
    int64_t seen = ourObjectFreeEventCount.load(std::memory_order_relaxed);
    for (int quietMs = 0; quietMs < kQuietMs && waitedMs < kMostQuietWaitMs; waitedMs += kLookMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
      const int64_t now = ourObjectFreeEventCount.load(std::memory_order_relaxed);
      quietMs = now == seen ? quietMs + kLookMs : 0;
      seen = now;
    }
  }
  KString failures;
  for (jvmtiEnv* env : {ourJVMTI, ourJVMTI8}) {
    if (env == nullptr) {
      continue;
    }
    const jvmtiError error = env->SetEventNotificationMode(JVMTI_DISABLE, JVMTI_EVENT_OBJECT_FREE, nullptr);
    if (error != JVMTI_ERROR_NONE) {
      failures = failures + " JVMTI error " + KString(static_cast<long>(error));
    }
  }
  Logger::message((failures.empty() ? KString("the exit begins: ObjectFree events off")
                                    : KString("the exit begins: ObjectFree events not all off:") + failures) +
                  " (after " + KString(waitedMs) + " ms for the events in progress)");
}

void updateExceptionEvents() {
  if (ourJVMTI == nullptr) {
    return;  // no VM (the natives' unit tests): no event to switch
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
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
  ourStartingThread = std::this_thread::get_id();
  ourStartingThreadKnown.store(true, std::memory_order_release);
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
  ourVMInitCalled = true;
  finishStartUp();
}

void JNICALL vm_death_handler(jvmtiEnv* /*jvmti*/, JNIEnv* jni) {
  KString why;
  if (!awaitStartUp(&why)) {
    // The modes the options would have started count as running: their
    // snapshot is the one lost.
    const jlong wouldRun = (ourOptions.myStartAllocationRecording ? ALLOCATION_RECORDING_BIT : 0) |
                           (ourOptions.myTracing || ourOptions.mySampling ? CPU_TIMES_BIT : 0) |
                           (ourOptions.myMonitors ? MONITORS_BIT : 0);
    ourVMDeathCalled = true;
    if (exitSnapshotKind(ourStatus | wouldRun) >= 0) {
      Logger::message(KString("snapshot on exit not made: ") + why, ourOptions.myQuiet ? nullptr : stderr);
    }
    return;
  }
  const jlong status = ourStatus;
  ourVMDeathCalled = true;
  // The agent threads end here, before the exit snapshot: any round of work
  // they began from now on would be native code that the VM's exit waits
  // for. This handler holds no lock they take, so entering their monitors
  // cannot deadlock.
  stopAgentThreads(ourJVMTI, {ourJVMTISamplerLock, ourJVMTIOOMEDetectorLock});
  OwnStackReader::logCounts();

  const jlong kind = exitSnapshotKind(status);
  if (kind < 0) {
    return;
  }
  jmethodID method = jni->GetStaticMethodID(ourClassCoreGlobalRef, "captureSnapshotOnExit", "(J)V");
  if (method != nullptr) {
    jni->CallStaticVoidMethod(ourClassCoreGlobalRef, method, kind);
  }
  sayExitSnapshotNotMade(jni);
}

void JNICALL thread_start_handler(jvmtiEnv* /*jvmti*/, JNIEnv* jni, jthread thread) {
  ThreadInfo::handleThreadStart(jni, thread);
}

void JNICALL thread_end_handler(jvmtiEnv* /*jvmti*/, JNIEnv* jni, jthread thread) {
  ThreadInfo::handleThreadEnd(jni, thread);
  AllocationRecorder::threadEnded(jni);
}

// Exceptions are thrown and caught by the million in some applications, on
// every thread: while no mode that uses these events runs, the handlers
// return before touching ourLock or the thread-local storage. The status is
// read again under the lock, where a mode switch cannot race with the work.
// The rest of a handler's run, its wait for ourLock included, is the
// agent's work: the sampler books it apart (AgentEventWork.h).
void JNICALL exception_handler(jvmtiEnv* /*jvmti*/, JNIEnv* jni, jthread /*thread*/, jmethodID /*method*/,
                               jlocation /*location*/, jobject exception, jmethodID catchMethod,
                               jlocation /*catchLocation*/) {
  if ((ourStatus & (CPU_COUNTS_BIT | EXCEPTION_TELEMETRY)) == 0) {
    return;
  }
  AgentEventWork::Scope agentWork;
  LockHolder holder(&ourLock, LOCK_PLACE);
  ThreadInfo* info = nullptr;
  if ((ourStatus & CPU_COUNTS_BIT) != 0) {
    info = getThreadInfoJVMTI(nullptr);
    if (info == nullptr) {
      return;
    }
    // The exits of the frames the exception unwinds never come: the open
    // calls are booked now and the path rebuilt at the next entry.
    CPUTracer::forgetOpenCalls(info, true);
  }
  if ((ourStatus & EXCEPTION_TELEMETRY) != 0) {
    if (info == nullptr) {
      info = getThreadInfoJVMTI(nullptr);
    }
    Exceptions::handleException(jni, info, exception, catchMethod != nullptr);
  }
}

void JNICALL exception_catch_handler(jvmtiEnv* /*jvmti*/, JNIEnv* jni, jthread /*thread*/, jmethodID /*method*/,
                                     jlocation /*location*/, jobject exception) {
  if ((ourStatus & (CPU_J2EE_BIT | EXCEPTION_TELEMETRY)) == 0) {
    return;
  }
  AgentEventWork::Scope agentWork;
  ThreadInfo* info = getThreadInfoJVMTI(nullptr);
  if (info == nullptr) {
    return;
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  if ((ourStatus & CPU_J2EE_BIT) != 0 && (!info->myJ2EERecords.empty() || !info->myJ2EETimesNs.empty())) {
    // The calls the exception unwound never reach their exits: closed here,
    // with their time so far, so that no later exit takes them for its own.
    J2EERecorder::closeUnwoundCalls(jni, info);
  }
  if ((ourStatus & EXCEPTION_TELEMETRY) != 0) {
    Exceptions::handleExceptionCatch(jni, info, exception);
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

void JNICALL object_free_handler(jvmtiEnv* /*jvmti*/, jlong tag) {
  ourObjectFreeEventCount.fetch_add(1, std::memory_order_relaxed);
  const int allocationTag = static_cast<int>(static_cast<uint32_t>(tag & 0xffffffff));
  if (allocationTag >= 1 && ourObjectEnumerator != nullptr) {
    ourObjectEnumerator->return_tag_to_pool(allocationTag);
  }
}

void JNICALL vm_object_alloc_handler(jvmtiEnv* /*jvmti*/, JNIEnv* jni, jthread /*thread*/, jobject object,
                                     jclass /*klass*/, jlong /*size*/) {
  vmObjectAllocated(jni, object);
}

void JNICALL class_object_free_handler(jvmtiEnv* /*jvmti*/, jlong tag) {
  ourObjectFreeEventCount.fetch_add(1, std::memory_order_relaxed);
  ClassLoadingProbe::onClassUnload(tag);
}

void JNICALL oome_detector_thread_entry(jvmtiEnv* jvmti, JNIEnv* /*jni*/, void* arg) {
  char* path = ourOptions.getHeapDumpPath();
  if (path == nullptr) return;
  watchForOOMEHeapDump(path, jvmti, static_cast<jrawMonitorID>(arg));
  free(path);
}
