#ifndef CVP_AGENT_VMEVENTS_H
#define CVP_AGENT_VMEVENTS_H

// The JVMTI event handlers that Agent_OnLoad installs, apart from the
// class-load hook (ClassLoadHook.h):
// - VMStart redirects the object-creating JNI functions and binds the
//   Callback natives;
// - VMInit binds the Core natives, hands the start-up values to Core.init,
//   starts the profiling modes the options ask for and the two agent threads;
// - VMDeath hands over to the exit sequence (ExitSequence.h);
// - the exception, class-prepare and allocation handlers pass their events
//   to the engines (the thread handlers are in ThreadEvents.h). No
//   ObjectFree event is ever on (JVMTIGlobals.h says why).
// VMStart, VMInit and VMDeath come one after the other from the VM and take
// no lock; the exception handlers serialise on ourLock.
//
// Hot paths: the exception handlers run on every throw and catch of every
// application thread while their events are on (updateExceptionEvents); a
// call that comes while the mode reading it is being switched off returns
// after one read of ourStatus, without the lock.

#include <jvmti.h>

// The Core class (a JNI global reference) from VMInit on.
extern jclass ourClassCoreGlobalRef;

void JNICALL vm_start_handler(jvmtiEnv* jvmti, JNIEnv* jni);
void JNICALL vm_init_handler(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread);
void JNICALL vm_death_handler(jvmtiEnv* jvmti, JNIEnv* jni);
void JNICALL exception_handler(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jmethodID method, jlocation location,
                               jobject exception, jmethodID catchMethod, jlocation catchLocation);
void JNICALL exception_catch_handler(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jmethodID method,
                                     jlocation location, jobject exception);
void JNICALL class_load_handler(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jclass klass);
void JNICALL class_prepare_handler(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jclass klass);
// Objects the VM allocates itself; the event's size is not used (the
// recorded size is GetObjectSize's, as for every other allocation).
void JNICALL vm_object_alloc_handler(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jobject object, jclass klass,
                                     jlong size);

// The end of a collection (GarbageCollectionFinish, in an environment of its
// own): on a VM thread at a safepoint, where only atomics may be touched
// (CollectionCount::onCollectionFinished).
void JNICALL gc_finish_handler(jvmtiEnv* jvmti);

// Enables the JVMTI Exception event while CPU tracing or exception telemetry
// runs, and ExceptionCatch while J2EE timing or exception telemetry runs;
// disables each otherwise. Called under ourLock at load (after the options)
// and by every native that changes one of those bits of ourStatus. Either
// event being on costs the application even when the handler returns at
// once: HotSpot's compiled code sends every throw back to the interpreter
// on the threads where it is on. Where the capability is held they can come
// back at run time; where the options left it out (Agent.cpp) they stay
// off. A refused switch is logged and tried again at the next call.
void updateExceptionEvents();

// Whether the ExceptionCatch event is on now; under ourLock.
bool isExceptionCatchEventOn();

// False when the main environment lacks the capability of the exception
// events: the options left it out at load, and the VM offers it only then,
// so exception telemetry cannot be switched on. True without a VM.
bool exceptionEventsAvailable();

// The Core class as a local reference, its natives bound and Core.init
// called with the start-up values; Core.init answering false ends the
// process with status -1.
jclass initializeCore(JNIEnv* jni);

// A new java.lang.Thread with the name, for RunAgentThread.
jthread createThreadObject(JNIEnv* jni, const char* name);

// Body of the agent thread "CVPAgent-OOMESnapshotDetector" (the sampler's
// is engines/CPUSampler.h); arg is its raw monitor. Returns at VM death.
void JNICALL oome_detector_thread_entry(jvmtiEnv* jvmti, JNIEnv* jni, void* arg);

#endif
