#include "engines/DeferredSamples.h"

#include "engines/AgentEventWork.h"
#include "engines/CPUSampler.h"
#include "engines/CaptureDepth.h"
#include "engines/CarrierSplit.h"
#include "engines/KMethod.h"
#include "engines/MountedVirtualThreads.h"
#include "engines/PassStack.h"
#include "engines/SamplerClocks.h"
#include "engines/ThreadInfo.h"
#include "foundation/AgentThreadPacing.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KVector.h"
#include "foundation/PlatformServices.h"

namespace {

// The threads a pass found in the agent, and the Callback method each
// stood in then (null for one found in an event handler).
jthread ourDeferredThreads[DeferredSamples::kMaxThreads];
jmethodID ourDeferredCallbacks[DeferredSamples::kMaxThreads];
int ourDeferredCount = 0;
KImmortal<KVector<jvmtiFrameInfo>> ourDeferredFramesCell(CPUSampler::kMinCaptureFrames);
KVector<jvmtiFrameInfo>& ourDeferredFrames = ourDeferredFramesCell.myValue;
// How long the application's threads get to leave the agent's callbacks
// before the deferred capture, and how often it is tried.
constexpr jlong kDeferredWaitMs = 1;
constexpr int kDeferredTries = 3;

// Whether the stack stands in a method of the agent's Callback class: the
// thread is in a callback of instrumented code (in a J2EE native, mostly),
// and most likely waiting there for ourLock, which the pass holds.
bool caughtInCallback(JNIEnv* jni, const jvmtiStackInfo& stack) {
  if (stack.frame_count <= 0) {
    return false;
  }
  const int method = getMethodByID(jni, stack.frame_buffer[0].method);
  return method != 0 && isCallbackClassMethodIndex(method);
}

// caughtInCallback for the captures made without ourLock: the method
// registry may not be asked there (an application thread may be adding to
// it under the lock), so the top method's id is only compared with those
// the pass found Callback methods under the lock. A Callback method the
// pass did not meet counts as the thread's own code: the thread is then
// charged on that capture, under the lock, as any other.
bool stillInCallback(const jvmtiStackInfo& stack) {
  if (stack.frame_count <= 0) {
    return false;
  }
  for (int i = 0; i < ourDeferredCount; i++) {
    if (ourDeferredCallbacks[i] == stack.frame_buffer[0].method) {
      return true;
    }
  }
  return false;
}

// Whether a deferred thread, its stack read again, still waits in the
// agent: in a Callback method (by the ids the pass learnt under ourLock,
// see stillInCallback), or in one of the agent's event handlers, asked
// under ourLock, which keeps the thread's ThreadInfo from going (a thread
// that ended is in none).
bool stillInAgent(jthread thread, const jvmtiStackInfo& stack) {
  if (stillInCallback(stack)) {
    return true;
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  const ThreadInfo* threadInfo = getThreadInfoJVMTI(thread);
  return threadInfo != nullptr && AgentEventWork::inEventWork(*threadInfo);
}

// A short wait of the sampler thread between giving up ourLock and the
// deferred captures: on its own monitor, like its other waits (a thread in
// sleep() would hold up the VM's exit). Without the monitor (a test driving
// passes) there is no wait. False when the agent's threads are stopping.
bool waitForDeferredThreads() {
  if (agentThreadsStopping()) {
    return false;
  }
  if (ourJVMTISamplerLock != nullptr) {
    RawMonitorHolder holder(ourJVMTI, ourJVMTISamplerLock);
    (void)ourJVMTI->RawMonitorWait(ourJVMTISamplerLock, kDeferredWaitMs);
  }
  return !agentThreadsStopping();
}

}  // namespace

void DeferredSamples::begin() { ourDeferredCount = 0; }

int DeferredSamples::count() { return ourDeferredCount; }

bool DeferredSamples::standsInAgent(JNIEnv* jni, const ThreadInfo& threadInfo, const jvmtiStackInfo& stack) {
  return caughtInCallback(jni, stack) || AgentEventWork::inEventWork(threadInfo);
}

bool DeferredSamples::defer(JNIEnv* jni, ThreadInfo* threadInfo, const jvmtiStackInfo& stack) {
  if (jni == nullptr || ourJVMTI == nullptr || ourDeferredCount == kMaxThreads ||
      MountedVirtualThreads::readingOf(threadInfo) != nullptr) {
    return false;
  }
  const bool inCallback = caughtInCallback(jni, stack);
  if (!inCallback && !AgentEventWork::inEventWork(*threadInfo)) {
    return false;
  }
  jthread thread = jni->NewLocalRef(stack.thread);
  if (thread == nullptr) {
    return false;
  }
  threadInfo->myKeptStackRunStamp = kNoRunStamp;
  // Only a Callback method is remembered: a thread deferred in an event
  // handler has the application's method on top, which must not later pass
  // for a callback; its retries ask the handler's mark instead.
  ourDeferredCallbacks[ourDeferredCount] = inCallback ? stack.frame_buffer[0].method : nullptr;
  ourDeferredThreads[ourDeferredCount++] = thread;
  return true;
}

void DeferredSamples::chargeAll(JNIEnv* jni, int64_t wallDeltaNs) {
  const int depth = ourCaptureDepth.frames();
  while (ourDeferredFrames.size() < depth) {
    ourDeferredFrames.add(jvmtiFrameInfo{});
  }
  for (int i = 0; i < ourDeferredCount; i++) {
    jthread thread = ourDeferredThreads[i];
    jvmtiStackInfo stack{thread, 0, ourDeferredFrames.data(), 0};
    bool read = false;
    for (int tries = 0; tries < kDeferredTries; tries++) {
      if (!waitForDeferredThreads()) {
        break;
      }
      read = ourJVMTI->GetStackTrace(thread, 0, depth, stack.frame_buffer, &stack.frame_count) ==
                 JVMTI_ERROR_NONE &&
             ourJVMTI->GetThreadState(thread, &stack.state) == JVMTI_ERROR_NONE;
      if (!read || !stillInAgent(thread, stack)) {
        break;
      }
    }
    LockHolder holder(&ourLock, LOCK_PLACE);
    if (!CPUSampler::isSampling(ourStatus)) {
      break;
    }
    ThreadInfo* threadInfo = read ? getThreadInfoJVMTI(thread) : nullptr;
    if (threadInfo != nullptr && !threadInfo->myDisabled && SamplerClocks::readThisPass(*threadInfo) &&
        (stack.state & JVMTI_THREAD_STATE_ALIVE) != 0) {
      PassStack again(jni, stack);
      CarrierSplit::sampleThread(jni, threadInfo, again, wallDeltaNs, CPUSampler::samplingPeriodNs());
    }
  }
  for (int i = 0; i < ourDeferredCount; i++) {
    jni->DeleteLocalRef(ourDeferredThreads[i]);
  }
  ourDeferredCount = 0;
}
