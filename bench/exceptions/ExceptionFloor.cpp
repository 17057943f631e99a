// The floor of exception telemetry: a JVMTI agent that does nothing but
// take the capability of the VM's exception events and switch on the
// Exception and ExceptionCatch events with empty handlers. What a program
// costs under it, above its cost without an agent, is what the VM itself
// pays for the events (a throw in compiled code sent back to the
// interpreter, the unwound frames deoptimized, the search for the catch,
// two transitions into native code per exception): no agent that counts
// exceptions through these events can cost less.
//
// Option "vthreads" (Java 21 and later): also the capability of virtual
// threads and their start and end events, with empty handlers, as the
// profiler's agent takes them on such a VM.

#include <jvmti.h>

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

void JNICALL onException(jvmtiEnv*, JNIEnv*, jthread, jmethodID, jlocation, jobject, jmethodID, jlocation) {}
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
  const bool virtualThreads = options != nullptr && std::strcmp(options, "vthreads") == 0;
  jvmtiEnv* jvmti = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_1) != JNI_OK) {
    std::fprintf(stderr, "exceptionfloor: no JVMTI environment\n");
    return 1;
  }
  jvmtiCapabilities capabilities;
  std::memset(&capabilities, 0, sizeof capabilities);
  capabilities.can_generate_exception_events = 1;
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
  callbacks.virtualThreadStart = reinterpret_cast<void*>(onVirtualThread);
  callbacks.virtualThreadEnd = reinterpret_cast<void*>(onVirtualThread);
  const jint size = virtualThreads ? static_cast<jint>(sizeof callbacks) : static_cast<jint>(sizeof callbacks.common);
  if (failed(jvmti->SetEventCallbacks(&callbacks.common, size), "SetEventCallbacks") ||
      failed(jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_EXCEPTION, nullptr), "Exception event") ||
      failed(jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_EXCEPTION_CATCH, nullptr),
             "ExceptionCatch event")) {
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
