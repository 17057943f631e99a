#include "agent/CallbackNatives.h"

#include <jvmti.h>

#include "engines/AllocationRecorder.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/Logger.h"

// No lock: the phase is the VM's own state.
jint JNICALL Java_com_corvane_runtime_Callback_getPhase(JNIEnv*, jclass) {
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  check_JVMTI_error(ourJVMTI->GetPhase(&phase));
  return static_cast<jint>(phase);
}

// Hot path: every instrumented allocation while recording runs (see
// engines/AllocationRecorder.h for its cost and locking).
jint JNICALL Java_com_corvane_runtime_Callback_cvpInit0(JNIEnv* env, jclass, jobject object, jint frame) {
  return cvpInitImpl(env, object, frame);
}

// Hot path: every clone() call whose answer may be an existing object
// (engines/AllocationRecorder.h, cvpInitCopyImpl).
jint JNICALL Java_com_corvane_runtime_Callback_cvpInitCopy0(JNIEnv* env, jclass, jobject object, jint frame) {
  return cvpInitCopyImpl(env, object, frame);
}

// The answer of super.clone() naming a class other than Object
// (engines/AllocationRecorder.h, cvpInitSuperCopyImpl).
jint JNICALL Java_com_corvane_runtime_Callback_cvpInitSuperCopy0(JNIEnv* env, jclass, jobject object, jint frame) {
  return cvpInitSuperCopyImpl(env, object, frame);
}
