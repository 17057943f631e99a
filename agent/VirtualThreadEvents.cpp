#include "agent/VirtualThreadEvents.h"

#include <atomic>
#include <cstring>

#include "agent/ThreadEvents.h"
#include "engines/CPUTracer.h"
#include "engines/MountedVirtualThreads.h"
#include "engines/ThreadInfo.h"
#include "foundation/AgentThreadPacing.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KLock.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

namespace {

// From the JVMTI specification of Java 21: can_support_virtual_threads is
// the capability right after can_generate_sampled_object_alloc_events,
// bit 44 of the capability bits (byte 5, bit 4 in the little-endian
// bit-field layout of x86-64 and of Windows); the events are numbered 87
// and 88.
constexpr int kVirtualThreadsCapabilityByte = 5;
constexpr unsigned char kVirtualThreadsCapabilityBit = 0x10;
constexpr jvmtiEvent kVirtualThreadStartEvent = static_cast<jvmtiEvent>(87);
constexpr jvmtiEvent kVirtualThreadEndEvent = static_cast<jvmtiEvent>(88);

constexpr const char kMountEventId[] = "com.sun.hotspot.events.VirtualThreadMount";
constexpr const char kUnmountEventId[] = "com.sun.hotspot.events.VirtualThreadUnmount";
constexpr const char kGetVirtualThreadId[] = "com.sun.hotspot.functions.GetVirtualThread";
constexpr const char kCarrierClass[] = "jdk/internal/misc/CarrierThread";
constexpr const char kContinuationClass[] = "jdk/internal/vm/Continuation";
constexpr const char kVirtualThreadClass[] = "java/lang/VirtualThread";
constexpr const char kContinuationEnterSignature[] = "(Ljdk/internal/vm/Continuation;Z)V";

static_assert(sizeof(jvmtiCapabilities) > kVirtualThreadsCapabilityByte, "capability bits");
static_assert(sizeof(AgentEventCallbacks) == sizeof(jvmtiEventCallbacks) + 2 * sizeof(void*),
              "the two slots follow the common callbacks");

bool ourRecorded = false;

// The extension indexes of the mount and unmount events (0: not found),
// and whether they are on. They are on only while CPU profiling runs: each
// costs the VM an event at every park and unpark of every virtual thread,
// and only the tracer's clocks and the sampler's split of a carrier's CPU
// need them.
jint ourMountEventIndexes[2] = {0, 0};
bool ourMountEventsOn = false;
jrawMonitorID ourMountEventsLock = nullptr;

// jvmtiError GetVirtualThread(jvmtiEnv*, jthread carrier, jthread* vthread)
jvmtiExtensionFunction ourGetVirtualThread = nullptr;

bool offersVirtualThreads(const jvmtiCapabilities& capabilities) {
  const unsigned char* bits = reinterpret_cast<const unsigned char*>(&capabilities);
  return (bits[kVirtualThreadsCapabilityByte] & kVirtualThreadsCapabilityBit) != 0;
}

// The mount events come on the carrier's OS thread with the virtual thread
// as the current thread; its storage is read as the current thread's, which
// spares the VM the lookup of a named thread.
ThreadInfo* currentVirtualThreadInfo() {
  void* data = nullptr;
  if (ourJVMTI->GetThreadLocalStorage(nullptr, &data) != JVMTI_ERROR_NONE || data == nullptr) {
    return nullptr;
  }
  ThreadInfo* info = static_cast<ThreadInfo*>(data);
  return info->myVirtual ? info : nullptr;
}

bool tracing() {
  return (ourStatus.load(std::memory_order_relaxed) & CPU_COUNTS_BIT) != 0;
}

bool cpuProfiling() {
  return (ourStatus.load(std::memory_order_relaxed) & CPU_TIMES_BIT) != 0;
}

// The tracer's part of a mount, after the carrier's.
void traceMount(ThreadInfo* carrier) {
  if (!tracing()) {
    return;  // the tracer's clocks alone need more
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (!tracing()) {
    return;
  }
  // A thread that started before tracing has no rows yet; the tracer's
  // bookkeeping of it needs them (stopping tracing walks the live threads).
  ThreadInfo* info = currentVirtualThreadInfo();
  if (info != nullptr && info->ensureRows()) {
    CPUTracer::virtualThreadMounted(info, carrier);
  }
}

void startCarrying(ThreadInfo* carrier) {
  if (carrier != nullptr && cpuProfiling()) {
    MountedVirtualThreads::carryingStarts(carrier, getCurrentThreadCPUTimeNs());
  }
}

// The two extension-event handlers have the C calling convention, not
// JNICALL: the VM calls them through jvmtiExtensionEvent, a variadic type
// (the two differ on 32-bit Windows). The virtual thread waits for them in
// its transition, which a capture shows as the frame of VirtualThread.mount,
// unmount or yieldContinuation: first the carrier counts its carrying
// stretch, lock-free, for
// the sampler (MountedVirtualThreads::carryingStarts); only tracing goes on
// to take ourLock, as the readers of what the tracer writes (snapshots, the
// tracer) do, so that no reader sees a thread's clock offset moved and its
// carrier not yet set, and so that a stop of tracing, which takes every
// thread off its carrier, is never followed by a late mount. They come
// outside the VM's mount and unmount transitions, which a holder of ourLock
// may wait for.
void virtualThreadMount(jvmtiEnv* /*jvmti*/, JNIEnv* /*jni*/, jthread /*vthread*/) {
  ThreadInfo* carrier = ThreadInfo::ofCurrentOSThread();
  startCarrying(carrier);
  traceMount(carrier);
}

void virtualThreadUnmount(jvmtiEnv* /*jvmti*/, JNIEnv* /*jni*/, jthread /*vthread*/) {
  ThreadInfo* carrier = ThreadInfo::ofCurrentOSThread();
  // The clock is a system call: read only where a stretch is open.
  if (carrier != nullptr && MountedVirtualThreads::carrying(*carrier)) {
    MountedVirtualThreads::carryingEnds(carrier, getCurrentThreadCPUTimeNs());
  }
  if (!tracing()) {
    return;  // stopping tracing took every thread off its carrier
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (!tracing()) {
    return;
  }
  ThreadInfo* info = currentVirtualThreadInfo();
  if (info != nullptr && info->ensureRows()) {
    CPUTracer::virtualThreadUnmounting(info, carrier);
  }
}

void JNICALL virtualThreadStart(jvmtiEnv* /*jvmti*/, JNIEnv* jni, jthread thread) {
  // It started mounted. While the mount events are followed, HotSpot sends
  // one for its first mount too, right after this event (and its last
  // unmount's right before its end event): that one opens the carrying
  // stretch, and a clock read here, a system call at every start, would be
  // overwritten at once. Without them the stretch opens here, before the
  // thread's ThreadInfo is made.
  ThreadInfo* carrier = ThreadInfo::ofCurrentOSThread();
  if (!MountedVirtualThreads::carryingFollowed()) {
    startCarrying(carrier);
  }
  threadStarted(jni, thread, true);
  traceMount(carrier);
}

void JNICALL virtualThreadEnd(jvmtiEnv* /*jvmti*/, JNIEnv* jni, jthread thread) {
  // The VM sends this from inside the thread's outermost Java frames, whose
  // exits come after its ThreadInfo is gone: its open calls are booked now,
  // on its clock as it stands.
  if (tracing()) {
    LockHolder holder(&ourLock, LOCK_PLACE);
    ThreadInfo* info = currentVirtualThreadInfo();
    if (info != nullptr) {
      CPUTracer::forgetOpenCalls(info, true);
    }
  }
  // Its last unmount may come after this, when its ThreadInfo is gone.
  virtualThreadUnmount(nullptr, jni, thread);
  threadEnded(jni, thread, true);
}

// The class of the default scheduler's carriers, found by the sampler
// thread before its first pass (a global reference); null until then, and
// when it cannot be found.
std::atomic<jclass> ourCarrierClass(nullptr);
// Set once findCarrierClasses has looked for the class, found or not: from
// then on isCarrier's answer holds for a thread's life.
std::atomic<bool> ourCarrierClassLooked(false);

// Continuation.enter, below a virtual thread's own frames, and
// Continuation.run, below them on the carrier's side, and
// VirtualThread.run(Runnable) around a virtual thread's task, and
// VirtualThread.mount, unmount and yieldContinuation, whose calls into the
// VM are hidden from stacks (the classes stay loaded, so their method ids
// stay valid). Without the first three a carrier caught carrying a thread
// the sampler did not read is charged on its own frames, and one whose
// thread is starting or ending to that thread's continuation; without the
// last three a thread caught waiting in a transition is charged there as
// if it ran.
void findContinuationMethods(JNIEnv* jni) {
  constexpr int kCount = 6;
  jmethodID found[kCount] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  const struct {
    const char* className;
    bool isStatic;
    const char* name;
    const char* signature;
  } kMethods[kCount] = {{kContinuationClass, true, "enter", kContinuationEnterSignature},
                        {kContinuationClass, false, "run", "()V"},
                        {kVirtualThreadClass, false, "run", "(Ljava/lang/Runnable;)V"},
                        {kVirtualThreadClass, false, "mount", "()V"},
                        {kVirtualThreadClass, false, "unmount", "()V"},
                        {kVirtualThreadClass, false, "yieldContinuation", "()Z"}};
  for (int i = 0; i < kCount; i++) {
    jclass owner = jni->FindClass(kMethods[i].className);
    if (owner != nullptr) {
      found[i] = kMethods[i].isStatic ? jni->GetStaticMethodID(owner, kMethods[i].name, kMethods[i].signature)
                                      : jni->GetMethodID(owner, kMethods[i].name, kMethods[i].signature);
      jni->DeleteLocalRef(owner);
    }
    if (found[i] == nullptr) {
      jni->ExceptionClear();
      Logger::message(KString("virtual threads: no method ") + kMethods[i].className + "." + kMethods[i].name +
                      "; sampling may charge carriers' own frames or a thread's start and end");
    }
  }
  MountedVirtualThreads::setContinuationMethods({found[0], found[1], found[2], found[3], found[4], found[5]});
}

// Loads and initialises the carrier and continuation classes (when the
// application has not yet): called by the sampler thread with no lock held.
void findCarrierClasses(JNIEnv* jni) {
  jclass found = jni->FindClass(kCarrierClass);
  if (found == nullptr) {
    jni->ExceptionClear();
    Logger::message("virtual threads: no carrier class; sampling charges nothing to virtual threads");
  } else {
    ourCarrierClass = static_cast<jclass>(jni->NewGlobalRef(found));
    jni->DeleteLocalRef(found);
  }
  ourCarrierClassLooked.store(true, std::memory_order_release);
  findContinuationMethods(jni);
}

int isCarrier(JNIEnv* jni, jthread thread) {
  if (!ourCarrierClassLooked.load(std::memory_order_acquire)) {
    return -1;
  }
  const jclass carrierClass = ourCarrierClass;
  return carrierClass != nullptr && jni->IsInstanceOf(thread, carrierClass) ? 1 : 0;
}

// The VM answers GetVirtualThread with every thread's mounts and unmounts
// held up: only carriers are asked. Loads no class.
jthread mountedVirtualThread(JNIEnv* /*jni*/, jthread carrier) {
  jthread vthread = nullptr;
  if (ourGetVirtualThread(ourJVMTI, carrier, &vthread) != JVMTI_ERROR_NONE) {
    return nullptr;
  }
  return vthread;
}

void freeParams(jint count, jvmtiParamInfo* params) {
  for (jint i = 0; i < count; i++) {
    deallocate(params[i].name);
  }
  deallocate(params);
}

void enableMountEvents(jvmtiEnv* jvmti) {
  jint count = 0;
  KJVMTIMemory<jvmtiExtensionEventInfo> events;
  jvmtiError error = jvmti->GetExtensionEvents(&count, events.receive());
  const jint listed = error == JVMTI_ERROR_NONE ? count : 0;
  int found = 0;
  for (jint i = 0; i < listed; i++) {
    jvmtiExtensionEventInfo& event = events.get()[i];
    jvmtiExtensionEvent handler = nullptr;
    if (std::strcmp(event.id, kMountEventId) == 0) {
      handler = reinterpret_cast<jvmtiExtensionEvent>(virtualThreadMount);
    } else if (std::strcmp(event.id, kUnmountEventId) == 0) {
      handler = reinterpret_cast<jvmtiExtensionEvent>(virtualThreadUnmount);
    }
    if (handler != nullptr && error == JVMTI_ERROR_NONE) {
      error = jvmti->SetExtensionEventCallback(event.extension_event_index, handler);
      if (error == JVMTI_ERROR_NONE) {
        ourMountEventIndexes[found++] = event.extension_event_index;
      }
    }
    deallocate(event.id);
    deallocate(event.short_description);
    freeParams(event.param_count, event.params);
  }
  if (error == JVMTI_ERROR_NONE && found == 2) {
    error = jvmti->CreateRawMonitor("cvp_mount_events_lock", &ourMountEventsLock);
  }
  if (error != JVMTI_ERROR_NONE || found != 2) {
    ourMountEventIndexes[0] = ourMountEventIndexes[1] = 0;
    Logger::message(KString("virtual threads: the mount events are not available (") + jvmtiErrorText(error) +
                    "); a traced virtual thread's CPU times include the time of others on its carriers, and "
                    "sampling charges a carrier's whole CPU to the virtual thread it carries");
  }
}

void findGetVirtualThread(jvmtiEnv* jvmti) {
  jint count = 0;
  KJVMTIMemory<jvmtiExtensionFunctionInfo> functions;
  const jvmtiError error = jvmti->GetExtensionFunctions(&count, functions.receive());
  const jint listed = error == JVMTI_ERROR_NONE ? count : 0;
  for (jint i = 0; i < listed; i++) {
    jvmtiExtensionFunctionInfo& function = functions.get()[i];
    if (std::strcmp(function.id, kGetVirtualThreadId) == 0) {
      ourGetVirtualThread = function.func;
    }
    deallocate(function.id);
    deallocate(function.short_description);
    freeParams(function.param_count, function.params);
    deallocate(function.errors);
  }
  if (ourGetVirtualThread == nullptr) {
    Logger::message(KString("virtual threads: a carrier's virtual thread cannot be found (") +
                    jvmtiErrorText(error) + "); sampling charges nothing to virtual threads");
    return;
  }
  MountedVirtualThreads::setQueries({isCarrier, mountedVirtualThread, findCarrierClasses});
}

}  // namespace

FollowCPUProfilingWithMountEvents::~FollowCPUProfilingWithMountEvents() {
  if (ourMountEventIndexes[0] == 0) {
    return;
  }
  RawMonitorHolder holder(ourJVMTI, ourMountEventsLock);
  const bool on = cpuProfiling();
  if (on == ourMountEventsOn) {
    return;
  }
  // The callback alone does not do: HotSpot sends these two only while
  // they are also enabled as events, under their extension index.
  jvmtiError error = JVMTI_ERROR_NONE;
  for (jint index : ourMountEventIndexes) {
    const jvmtiError one =
        ourJVMTI->SetEventNotificationMode(on ? JVMTI_ENABLE : JVMTI_DISABLE, static_cast<jvmtiEvent>(index), nullptr);
    error = error == JVMTI_ERROR_NONE ? one : error;
  }
  if (error != JVMTI_ERROR_NONE) {
    Logger::message(KString("virtual threads: the mount events cannot be switched (") + jvmtiErrorText(error) + ")");
  }
  ourMountEventsOn = on;
  MountedVirtualThreads::setCarryingFollowed(on && error == JVMTI_ERROR_NONE);
}

bool addVirtualThreadCapability(jvmtiEnv* jvmti) {
  jvmtiCapabilities offered;
  std::memset(&offered, 0, sizeof offered);
  if (jvmti->GetPotentialCapabilities(&offered) != JVMTI_ERROR_NONE || !offersVirtualThreads(offered)) {
    return false;
  }
  jvmtiCapabilities wanted;
  std::memset(&wanted, 0, sizeof wanted);
  reinterpret_cast<unsigned char*>(&wanted)[kVirtualThreadsCapabilityByte] = kVirtualThreadsCapabilityBit;
  const jvmtiError error = jvmti->AddCapabilities(&wanted);
  if (error != JVMTI_ERROR_NONE) {
    Logger::message(KString("virtual threads are not recorded: the VM refused the capability (") +
                    jvmtiErrorText(error) + ")");
    return false;
  }
  ourRecorded = true;
  Logger::message("virtual threads are supported: each is recorded as a thread of its own");
  return true;
}

jint fillVirtualThreadCallbacks(AgentEventCallbacks* callbacks) {
  if (!ourRecorded) {
    return static_cast<jint>(sizeof callbacks->common);
  }
  callbacks->virtualThreadStart = virtualThreadStart;
  callbacks->virtualThreadEnd = virtualThreadEnd;
  return static_cast<jint>(sizeof *callbacks);
}

void enableVirtualThreadEvents(jvmtiEnv* jvmti) {
  if (!ourRecorded) {
    return;
  }
  check_JVMTI_error(jvmti->SetEventNotificationMode(JVMTI_ENABLE, kVirtualThreadStartEvent, nullptr));
  check_JVMTI_error(jvmti->SetEventNotificationMode(JVMTI_ENABLE, kVirtualThreadEndEvent, nullptr));
  enableMountEvents(jvmti);
  findGetVirtualThread(jvmti);
}
