// Body of the sampler agent thread for as long as CPU sampling does not
// exist. It keeps the thread's life cycle (started at VMInit at priority 10,
// running until the process ends) and names what it does not do yet.
// Weak, so that the sampler's real body, wherever it is linked in, takes its
// place without a duplicate symbol; delete this file when it has arrived.

#include "agent/Agent.h"
#include "agent/JVMTIGlobals.h"
#include "agent/VMEvents.h"
#include "foundation/KAssert.h"
#include "foundation/Logger.h"

// GAP(CPU sampling): the sampling pass (GetAllStackTraces and the booking of
// CPU time on the call tree) comes with the CPU sampler. The thread keeps the
// sampler's idle rhythm: it holds the sampler lock and waits on it 100 ms at
// a time.
__attribute__((weak)) void JNICALL sampler_thread_entry(jvmtiEnv* jvmti, JNIEnv* /*jni*/, void* /*arg*/) {
  KASSERT(jvmti == ourJVMTI);
  KASSERT(ourJVMTISamplerLock != nullptr);
  check_JVMTI_error(ourJVMTI->RawMonitorEnter(ourJVMTISamplerLock));
  for (;;) {
    jvmtiError error = ourJVMTI->RawMonitorWait(ourJVMTISamplerLock, 100);
    if (error == JVMTI_ERROR_INTERRUPT) {
      continue;
    }
    check_JVMTI_error(error);
  }
}
