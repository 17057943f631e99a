#include "engines/PassStack.h"

#include "database/DB.h"
#include "database/DBRecords.h"
#include "engines/Filter.h"
#include "engines/KFrameStorage.h"
#include "engines/KMethod.h"
#include "engines/MountedVirtualThreads.h"
#include "engines/SamplerClocks.h"
#include "foundation/Globals.h"
#include "foundation/KAssert.h"
#include "foundation/KString.h"

namespace {

// Whether a stack stands in native code of the thread's own: a native
// method on top (a JNI native, or one whose body is in the VM, as the
// management natives that read a thread's CPU clock are), or, with no Java
// frame, a thread in native state. Not the agent's: a Java method on top of
// a thread in native state is one in an event of the agent, and the
// Callback class's natives (not the wrapped natives of the application)
// are the agent's too. There the thread waits for the agent, for ourLock
// mostly, which the pass itself holds, in the middle of Java code, where a
// system call of its own would not have stopped it; it is charged as in
// Java code. Carried instead, the intervals of a thread that often calls
// the agent (a J2EE call recorded at each JDBC call, an exception at each
// lookup) waited for a capture that never found it elsewhere, and were
// lost when it ended. VirtualThread.mount, unmount or yieldContinuation on
// top stands for the VM's mount or unmount transition that the VM hides
// above it: there a carrier waits, mostly for a reader of virtual threads
// (this sampler's own questions hold every transition up), as in a system
// call. So does a thread blocked at a monitor's entry: there it waits
// for the monitor's owner, not where its CPU went since its last sample,
// and passes find threads waiting there far more often than they run
// there (a pass holds threads up, and the longer a thread waits the likelier
// a pass finds it waiting).
bool stoppedInOwnNativeCode(JNIEnv* jni, const jvmtiStackInfo& stack) {
  if ((stack.state & JVMTI_THREAD_STATE_BLOCKED_ON_MONITOR_ENTER) != 0) {
    return true;
  }
  if (stack.frame_count == 0) {
    return (stack.state & JVMTI_THREAD_STATE_IN_NATIVE) != 0;
  }
  if (MountedVirtualThreads::isTransitionMethod(stack.frame_buffer[0].method)) {
    return true;
  }
  if (stack.frame_buffer[0].location != -1) {
    return false;
  }
  const int method = getMethodByID(jni, stack.frame_buffer[0].method);
  if (method == 0) {
    return true;
  }
  const MethodRecord* record = ourDB->methodTable->getRecord(method);
  if ((record->flags & kMethodAgentCallback) == 0) {
    return true;
  }
  const StringRecord* name = ourDB->stringTable->findRecord(record->nameSid);
  return name != nullptr && name->body != nullptr && KString::startsWith(name->body, ourNativeMethodPrefix);
}

bool capturedHasWallTimeMethod(JNIEnv* jni, const jvmtiStackInfo& stack) {
  for (int i = 0; i < stack.frame_count; i++) {
    const int method = getMethodByID(jni, stack.frame_buffer[i].method);
    if (method != 0 && (ourDB->methodTable->getRecord(method)->flags & kMethodWallTime) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

PassStack::PassStack(JNIEnv* jni, const jvmtiStackInfo& captured)
    : myCaptured(&captured),
      myDepth(captured.frame_count),
      myInNativeCode(stoppedInOwnNativeCode(jni, captured)),
      myFrame(-1),
      myWallTime(kUnknown),
      myCarrier(false) {}

PassStack PassStack::kept(const ThreadInfo& threadInfo) {
  PassStack stack;
  stack.myDepth = threadInfo.myKeptStackDepth;
  stack.myInNativeCode = threadInfo.myKeptStackInNativeCode;
  stack.myFrame = threadInfo.myKeptStackFrame;
  stack.myWallTime = stack.myFrame < 0 ? kNo : kUnknown;
  return stack;
}

bool PassStack::hasWallTimeMethod(JNIEnv* jni) {
  if (myWallTime == kUnknown) {
    bool found = false;
    if (myCaptured != nullptr) {
      found = capturedHasWallTimeMethod(jni, *myCaptured);
    } else {
      for (int f = myFrame; f > 0 && !found; f = ourFrameStorage.getParent(f)) {
        found = (ourFrameStorage.getMethodFlags(f) & kMethodWallTime) != 0;
      }
    }
    myWallTime = found ? kYes : kNo;
  }
  return myWallTime == kYes;
}

int PassStack::frame(JNIEnv* jni) {
  if (myFrame < 0) {
    // Kept without a frame: a stack in native code without wall-time
    // methods, whose interval is only ever carried.
    KASSERT(myCaptured != nullptr);
    myFrame = ourFrameStorage.fillCurrentFrameJVMTIFromStackInfo(jni, *myCaptured, nullptr);
  }
  return myFrame;
}

void PassStack::keepFor(ThreadInfo* threadInfo) const {
  KASSERT(myCaptured != nullptr);
  threadInfo->myKeptStackRunStamp = kNoRunStamp;
  if (myCarrier || isCut() || !SamplerClocks::readThisPass(*threadInfo) ||
      (myFrame < 0 && (myWallTime != kNo || !myInNativeCode))) {
    return;
  }
  threadInfo->myKeptStackRunStamp = threadInfo->myCaptureRunStamp;
  threadInfo->myKeptStackDepth = myDepth;
  threadInfo->myKeptStackInNativeCode = myInNativeCode;
  threadInfo->myKeptStackFrame = myFrame;
  threadInfo->myKeptStackFilters = Filter::ourGeneration;
}
