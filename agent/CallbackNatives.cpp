#include "agent/CallbackNatives.h"

#include <jvmti.h>

#include "foundation/JVMTIGlobals.h"
#include "foundation/Logger.h"

// No lock: the phase is the VM's own state.
jint JNICALL Java_com_corvane_runtime_Callback_getPhase(JNIEnv*, jclass) {
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  check_JVMTI_error(ourJVMTI->GetPhase(&phase));
  return static_cast<jint>(phase);
}
