// Bodies of the two agent threads for as long as their engines do not exist.
// Each keeps the thread's life cycle (started at VMInit at priority 10,
// running until the process ends) and names what it does not do yet.
// Delete this file when CPU sampling and the out-of-memory detector arrive.

#include <unistd.h>

#include "agent/Agent.h"
#include "agent/JVMTIGlobals.h"
#include "agent/VMEvents.h"
#include "foundation/KAssert.h"
#include "foundation/Logger.h"

// GAP(CPU sampling): the sampling pass (GetAllStackTraces and the booking of
// CPU time on the call tree) comes with the CPU sampler. The thread keeps the
// sampler's idle rhythm: it holds the sampler lock and waits on it 100 ms at
// a time.
void JNICALL sampler_thread_entry(jvmtiEnv* jvmti, JNIEnv* /*jni*/, void* /*arg*/) {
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

// GAP(out-of-memory dump detector): watching for the VM's own heap dump and
// recording it with addSnapshotInfo comes with snapshot writing. The thread
// stays alive meanwhile, as the detector does while nothing was dumped.
void oome_snapshot_detector() {
  for (;;) {
    ::sleep(3);
  }
}
