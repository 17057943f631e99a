// Stack telemetry: one "threadstate" row per live profiled thread for each
// telemetry record stored, from a capture of every thread.

#include "engines/CPUSampler.h"

#include "database/DB.h"
#include "database/DBRecords.h"
#include "engines/KFrameStorage.h"
#include "engines/StackCapture.h"
#include "engines/ThreadInfo.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KAssert.h"
#include "foundation/PlatformServices.h"

// Rows go out one per live, profiled thread of a single all-thread capture: op_startIndex is the
// id the pool would hand out before any row is taken, and op_threadCount counts the rows written,
// -1 when telemetry is off, 0 when the capture fails.
void sampleThreadStatesJVMTI(JNIEnv* jni, bool enabled, int* op_startIndex, int* op_threadCount) {
  KASSERT(ourJVMTI != nullptr);
  KASSERT(op_startIndex != nullptr);
  KASSERT(op_threadCount != nullptr);
  IndexPool& pool = ourDB->threadStateTable->getIndexPool();
  *op_startIndex = pool.peekNextIndex();
  *op_threadCount = 0;
  if (!enabled) {
    *op_threadCount = -1;
    return;
  }
  JNILocalFrame localFrame(jni, JNILocalFrame::kSpare);
  AllStackTraces traces(jni);
  if (!traces.capture(CPUSampler::kMaxFramesPerThread)) {
    return;
  }
  localFrame.ensure(traces.count());
  // The stamp is read once, so every row of this sample carries the same one.
  const int stamp = ourDB->myCurrentStamp;
  for (int i = 0; i < traces.count(); i++) {
    const jvmtiStackInfo& stack = traces.stacks()[i];
    if ((stack.state & JVMTI_THREAD_STATE_ALIVE) == 0) {
      continue;
    }
    ThreadInfo* threadInfo = getThreadInfoJVMTI(stack.thread);
    // Threads without a ThreadInfo, and disabled ones such as agent threads, get no row.
    if (threadInfo == nullptr || threadInfo->myDisabled) {
      continue;
    }
    const int frame =
        CPUSampler::innermostProfiledFrame(ourFrameStorage.fillCurrentFrameJVMTIFromStackInfo(jni, stack, nullptr));
    // An id is taken only after the filters, so skipped threads use none.
    const int index = pool.nextIndex();
    if (index < 0) {
      return;  // row ids exhausted: the sample holds the rows written so far
    }
    ThreadStateRecord* record = ourDB->threadStateTable->getRecord(index);
    record->trn = threadInfo->myTRN;
    record->frame = frame;
    record->state = stack.state;
    // The CPU clock is read now, after the capture, not at its moment.
    record->cpuTimeNs = getThreadCPUTimeNs(threadInfo->myNativeThreadID);
    record->stamp = stamp;
    (*op_threadCount)++;
  }
}
