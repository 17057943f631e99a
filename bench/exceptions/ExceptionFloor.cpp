// The floor of exception telemetry: a JVMTI agent that does nothing but
// take the capability of the VM's exception events and switch on the
// Exception and ExceptionCatch events with empty handlers. What a program
// costs under it, above its cost without an agent, is what the VM itself
// pays for the events (a throw in compiled code sent back to the
// interpreter, the unwound frames deoptimized, the search for the catch,
// two transitions into native code per exception): no agent that counts
// exceptions through these events can cost less.
//
// Options, comma-separated:
//   vthreads   (Java 21 and later) also the capability of virtual threads
//              and their start and end events, with empty handlers, as the
//              profiler's agent takes them on such a VM
//   agentcaps  also the other capabilities the profiler's agent takes at
//              load (agentCapabilities in agent/Agent.cpp); some change what
//              the VM does for an exception (with local-variable access the
//              compiled code keeps every local for a deoptimization), and no
//              event is switched on for them
//   jvmtistack at each Exception event, one read of the whole stack through
//              JVMTI (GetStackTrace of the current thread, up to 1024 frames)
//   faststack  at each Exception event, one read of the whole stack through
//              the VM's in-place reader (AsyncGetCallTrace, up to 1024
//              frames), the read the profiler's agent makes where it can
//              (the reader answers only while the ClassLoad event is on, so
//              that is switched on too, with an empty handler): with either,
//              what one bare walk of the stack costs beside the floor

#include <jvmti.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// From the JVMTI specification of Java 21 (the library compiles against an
// older jvmti.h): can_support_virtual_threads is bit 44 of the capability
// bits; the virtual-thread start and end events are numbered 87 and 88.
constexpr int kVirtualThreadsCapabilityByte = 5;
constexpr unsigned char kVirtualThreadsCapabilityBit = 0x10;
constexpr int kVirtualThreadStartEvent = 87;
constexpr int kVirtualThreadEndEvent = 88;

constexpr jint kMaxFrames = 1024;

// The in-place reader as HotSpot exports it: per frame the bytecode index
// and the method id; the frame count (negative: not read).
struct FastFrame {
  jint bci;
  jmethodID method;
};
struct FastTrace {
  JNIEnv* env;
  jint frameCount;
  FastFrame* frames;
};
using FastReader = void (*)(FastTrace*, jint, void*);

enum class StackRead { kNone, kJVMTI, kFast };
StackRead ourStackRead = StackRead::kNone;
FastReader ourFastReader = nullptr;
// The frames read; every thread writes them, and nobody reads them.
thread_local jvmtiFrameInfo tFrames[kMaxFrames];
thread_local FastFrame tFastFrames[kMaxFrames];
// Reads that gave no frames, printed at the end: a floor that read nothing
// would be no floor of a read.
std::atomic<int> ourFailedReads{0};

void JNICALL onException(jvmtiEnv* jvmti, JNIEnv* jni, jthread, jmethodID, jlocation, jobject, jmethodID,
                         jlocation) {
  if (ourStackRead == StackRead::kJVMTI) {
    jint count = 0;
    if (jvmti->GetStackTrace(nullptr, 0, kMaxFrames, tFrames, &count) != JVMTI_ERROR_NONE || count <= 0) {
      ourFailedReads++;
    }
  } else if (ourStackRead == StackRead::kFast) {
    FastTrace trace{jni, 0, tFastFrames};
    ourFastReader(&trace, kMaxFrames, nullptr);
    if (trace.frameCount <= 0) {
      ourFailedReads++;
    }
  }
}
void JNICALL onClassLoad(jvmtiEnv*, JNIEnv*, jthread, jclass) {}
void JNICALL onVMDeath(jvmtiEnv*, JNIEnv*) {
  if (ourFailedReads.load() > 0) {
    std::fprintf(stderr, "exceptionfloor: %d stack reads gave no frames\n", ourFailedReads.load());
  }
}
void JNICALL onExceptionCatch(jvmtiEnv*, JNIEnv*, jthread, jmethodID, jlocation, jobject) {}
void JNICALL onVirtualThread(jvmtiEnv*, JNIEnv*, jthread) {}

// The common callbacks and the two of Java 21 that follow them.
struct Callbacks {
  jvmtiEventCallbacks common;
  void* virtualThreadStart;
  void* virtualThreadEnd;
};

bool failed(jvmtiError error, const char* what) {
  if (error == JVMTI_ERROR_NONE) {
    return false;
  }
  std::fprintf(stderr, "exceptionfloor: %s failed (JVMTI error %d)\n", what, static_cast<int>(error));
  return true;
}

}  // namespace

JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char* options, void*) {
  const char* given = options != nullptr ? options : "";
  const bool virtualThreads = std::strstr(given, "vthreads") != nullptr;
  const bool agentCapabilities = std::strstr(given, "agentcaps") != nullptr;
  if (std::strstr(given, "jvmtistack") != nullptr) {
    ourStackRead = StackRead::kJVMTI;
  } else if (std::strstr(given, "faststack") != nullptr) {
    ourStackRead = StackRead::kFast;
    ourFastReader = reinterpret_cast<FastReader>(dlsym(RTLD_DEFAULT, "AsyncGetCallTrace"));
    if (ourFastReader == nullptr) {
      std::fprintf(stderr, "exceptionfloor: the VM exports no AsyncGetCallTrace\n");
      return 1;
    }
  }
  jvmtiEnv* jvmti = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_1) != JNI_OK) {
    std::fprintf(stderr, "exceptionfloor: no JVMTI environment\n");
    return 1;
  }
  jvmtiCapabilities capabilities;
  std::memset(&capabilities, 0, sizeof capabilities);
  capabilities.can_generate_exception_events = 1;
  if (agentCapabilities) {
    capabilities.can_tag_objects = 1;
    capabilities.can_redefine_classes = 1;
    capabilities.can_get_monitor_info = 1;
    capabilities.can_generate_all_class_hook_events = 1;
    capabilities.can_generate_monitor_events = 1;
    capabilities.can_generate_vm_object_alloc_events = 1;
    capabilities.can_set_native_method_prefix = 1;
    capabilities.can_retransform_classes = 1;
    capabilities.can_access_local_variables = 1;
    capabilities.can_suspend = 1;
  }
  if (virtualThreads) {
    reinterpret_cast<unsigned char*>(&capabilities)[kVirtualThreadsCapabilityByte] |= kVirtualThreadsCapabilityBit;
  }
  if (failed(jvmti->AddCapabilities(&capabilities), "AddCapabilities")) {
    return 1;
  }
  Callbacks callbacks;
  std::memset(&callbacks, 0, sizeof callbacks);
  callbacks.common.Exception = onException;
  callbacks.common.ExceptionCatch = onExceptionCatch;
  callbacks.common.VMDeath = onVMDeath;
  callbacks.common.ClassLoad = onClassLoad;
  callbacks.virtualThreadStart = reinterpret_cast<void*>(onVirtualThread);
  callbacks.virtualThreadEnd = reinterpret_cast<void*>(onVirtualThread);
  const jint size = virtualThreads ? static_cast<jint>(sizeof callbacks) : static_cast<jint>(sizeof callbacks.common);
  if (failed(jvmti->SetEventCallbacks(&callbacks.common, size), "SetEventCallbacks") ||
      failed(jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_EXCEPTION, nullptr), "Exception event") ||
      failed(jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_EXCEPTION_CATCH, nullptr),
             "ExceptionCatch event") ||
      failed(jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_DEATH, nullptr), "VMDeath event")) {
    return 1;
  }
  if (ourStackRead == StackRead::kFast &&
      failed(jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_CLASS_LOAD, nullptr), "ClassLoad event")) {
    return 1;
  }
  if (virtualThreads) {
    for (int event : {kVirtualThreadStartEvent, kVirtualThreadEndEvent}) {
      if (failed(jvmti->SetEventNotificationMode(JVMTI_ENABLE, static_cast<jvmtiEvent>(event), nullptr),
                 "virtual-thread event")) {
        return 1;
      }
    }
  }
  return 0;
}
