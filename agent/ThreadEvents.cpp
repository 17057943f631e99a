#include "agent/ThreadEvents.h"

#include "engines/AllocationRecorder.h"
#include "engines/CPUSampler.h"
#include "engines/CPUTracer.h"
#include "engines/Exceptions.h"
#include "engines/Monitors.h"
#include "engines/ThreadInfo.h"
#include "foundation/KLock.h"

void threadStarted(JNIEnv* jni, jthread thread, bool isVirtual) {
  if (isVirtual) {
    // The sampler keeps no clock of a virtual thread's own.
    (void)ThreadInfo::handleThreadStart(jni, thread, true);
    return;
  }
  // One hold of ourLock over both: a pass that came between the thread's
  // joining the live threads and its clock reading would take a reading of
  // its own, which the later one would then drop with its interval.
  LockHolder holder(&ourLock, LOCK_PLACE);
  ThreadInfo* threadInfo = ThreadInfo::handleThreadStart(jni, thread);
  if (threadInfo != nullptr) {
    CPUSampler::threadStarted(threadInfo);
  }
}

void threadEnded(JNIEnv* jni, jthread thread, bool isVirtual) {
  const int64_t endCPUNs = CPUSampler::endingThreadClock(isVirtual);
  // What needs no lock first (ThreadInfo.h): a virtual thread without rows
  // ends there.
  ThreadInfo::Ending ending(jni, thread, isVirtual);
  if (ending.info() == nullptr) {
    return;
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  ThreadInfo* threadInfo = ending.named();
  CPUSampler::threadEnded(threadInfo, endCPUNs);
  // Calls still open end with the thread. The thread that calls System.exit
  // or Runtime.halt gets its ThreadEnd (on itself, the exit call still open
  // below it) before the VM's death, so the exit snapshot, which books the
  // live threads' open calls, would no longer find them.
  CPUTracer::forgetOpenCalls(threadInfo, true);
  Exceptions::threadEnded(threadInfo->myTRN);
  Monitors::threadEnded(threadInfo->myTRN);
  ending.finish();
}

void JNICALL thread_start_handler(jvmtiEnv* /*jvmti*/, JNIEnv* jni, jthread thread) {
  threadStarted(jni, thread, false);
}

void JNICALL thread_end_handler(jvmtiEnv* /*jvmti*/, JNIEnv* jni, jthread thread) {
  threadEnded(jni, thread, false);
  AllocationRecorder::threadEnded(jni);
}
