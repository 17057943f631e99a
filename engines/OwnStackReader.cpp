#include "engines/OwnStackReader.h"

#include <cstdint>

#include "engines/KMethod.h"
#include "foundation/DebugSwitches.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KLock.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

namespace {

// The fast reader's interface as HotSpot exports it: one entry per frame,
// the bytecode index (negative for a native method) and the method id; the
// frame count, or a negative code when the stack could not be read.
struct FastFrame {
  jint bci;
  jmethodID method;
};
struct FastTrace {
  JNIEnv* env;
  jint frameCount;
  FastFrame* frames;
};
using FastReader = void (*)(FastTrace* trace, jint depth, void* context);

constexpr uint64_t kCheckEvery = 1024;

FastReader ourFastReader = nullptr;
bool ourCheckEveryRead = false;
FastFrame ourFastFrames[OwnStackReader::kMaxFrames];
jvmtiFrameInfo ourCheckFrames[OwnStackReader::kMaxFrames];

uint64_t ourFastReads = 0;
uint64_t ourCheckedReads = 0;
uint64_t ourDifferingReads = 0;
uint64_t ourJVMTIReads = 0;
// The fast reader's last answer that sent a read to JVMTI: its frame count
// or error code (negative), for the debug line.
jint ourLastRefusal = 0;
// Fast reads refused for want of proof that they hold the whole stack.
uint64_t ourUnprovenReads = 0;

// The outermost method of the calling thread's stack, as its last JVMTI read
// that reached the bottom found it; null before that read.
thread_local jmethodID tOutermost = nullptr;

// Method ids known to be native methods of the Callback class: the innermost
// frame of a read the fast reader may answer. Filled as they are met.
constexpr int kKnownCallbacks = 64;
jmethodID ourCallbackNatives[kKnownCallbacks];
int ourCallbackNativeCount = 0;

bool isCallbackNative(JNIEnv* jni, jmethodID method) {
  for (int i = 0; i < ourCallbackNativeCount; i++) {
    if (ourCallbackNatives[i] == method) {
      return true;
    }
  }
  jboolean isNative = JNI_FALSE;
  if (ourJVMTI->IsMethodNative(method, &isNative) != JVMTI_ERROR_NONE || !isNative) {
    return false;
  }
  const int index = getMethodByID(jni, method);
  if (index == 0 || !isCallbackClassMethodIndex(index)) {
    return false;
  }
  if (ourCallbackNativeCount < kKnownCallbacks) {
    ourCallbackNatives[ourCallbackNativeCount++] = method;
  }
  return true;
}

// Whether a fast read of count frames is the thread's whole stack. The fast
// reader stops early where its walk meets a frame it cannot read past (a
// call from the VM into Java: class loading started from a method's first
// instruction, code run from an uncommon trap); what it read up to there
// is right, and every frame has an id. So the outer end decides: a thread's
// outermost frame, once a JVMTI read has reached it, stays while the
// thread lives, and a read cut short ends elsewhere. Its innermost frame
// must be a native method of Callback: there the thread called the agent
// from its Java code, with its last Java frame recorded; an event of the
// VM's (a contended monitor, a caught exception) may come with the thread
// anywhere inside the VM, and is read by JVMTI. A read as deep as asked
// shows no outer end and is not proven either.
bool provenWhole(JNIEnv* jni, const jvmtiFrameInfo* frames, jint count, jint maxFrames) {
  return count < maxFrames && tOutermost != nullptr && frames[count - 1].method == tOutermost &&
         frames[0].location == -1 && isCallbackNative(jni, frames[0].method);
}

bool sameStack(const jvmtiFrameInfo* frames, jint count, const jvmtiFrameInfo* other, jint otherCount) {
  if (count != otherCount) {
    return false;
  }
  for (jint i = 0; i < count; i++) {
    if (frames[i].method != other[i].method) {
      return false;
    }
  }
  return true;
}

// Reads the stack again through JVMTI and compares; when they differ, the
// JVMTI read replaces the fast one and the fast reader is dropped. A failed
// JVMTI read proves nothing either way.
void checkFastRead(jvmtiFrameInfo* frames, jint* count, jint maxFrames) {
  jint checkCount = 0;
  if (ourJVMTI->GetStackTrace(nullptr, 0, maxFrames, ourCheckFrames, &checkCount) != JVMTI_ERROR_NONE) {
    return;
  }
  ourCheckedReads++;
  if (sameStack(frames, *count, ourCheckFrames, checkCount)) {
    return;
  }
  ourDifferingReads++;
  const jint fastCount = *count;
  for (jint i = 0; i < checkCount; i++) {
    frames[i] = ourCheckFrames[i];
  }
  *count = checkCount;
  if (!ourCheckEveryRead) {
    ourFastReader = nullptr;
  }
  Logger::message(KString("Fast stack read differs from JVMTI's (") + KString((long)fastCount) + " against " +
                      KString((long)checkCount) + " frames)" +
                      (ourCheckEveryRead ? "" : "; stacks are read through JVMTI from now on"),
                  nullptr);
}

}  // namespace

void OwnStackReader::initialize() {
  ourCheckEveryRead = DebugSwitches::isDebug("stackreads");
  if (ourJVMTI == nullptr || DebugSwitches::isDebug("jvmtistacks")) {
    return;
  }
  // Any function of the JVMTI table lies in the VM's own library.
  const void* inVM = reinterpret_cast<const void*>(ourJVMTI->functions->GetStackTrace);
  ourFastReader = reinterpret_cast<FastReader>(findFunctionBeside(inVM, "AsyncGetCallTrace"));
}

jvmtiError OwnStackReader::read(JNIEnv* jni, bool platformThread, jvmtiFrameInfo* frames, jint maxFrames,
                                 jint* count) {
  if (ourFastReader != nullptr && platformThread && jni != nullptr && maxFrames > 0 && maxFrames <= kMaxFrames) {
    FastTrace trace{jni, 0, ourFastFrames};
    ourFastReader(&trace, maxFrames, nullptr);
    bool usable = trace.frameCount > 0 && trace.frameCount <= maxFrames;
    for (jint i = 0; usable && i < trace.frameCount; i++) {
      usable = ourFastFrames[i].method != nullptr;
      frames[i].method = ourFastFrames[i].method;
      frames[i].location = ourFastFrames[i].bci >= 0 ? ourFastFrames[i].bci : -1;
    }
    if (usable && !provenWhole(jni, frames, trace.frameCount, maxFrames)) {
      usable = false;
      ourUnprovenReads++;
    }
    if (usable) {
      *count = trace.frameCount;
      ourFastReads++;
      if (ourCheckEveryRead || ourFastReads % kCheckEvery == 0) {
        checkFastRead(frames, count, maxFrames);
      }
      return JVMTI_ERROR_NONE;
    }
    ourLastRefusal = trace.frameCount;
  }
  ourJVMTIReads++;
  const jvmtiError error = ourJVMTI->GetStackTrace(nullptr, 0, maxFrames, frames, count);
  if (error == JVMTI_ERROR_NONE && platformThread && *count > 0 && *count < maxFrames) {
    tOutermost = frames[*count - 1].method;
  }
  return error;
}

void OwnStackReader::logCounts() {
  if (!ourCheckEveryRead) {
    return;
  }
  LockHolder holder(&ourLock, LOCK_PLACE);  // the counters are the readers'
  Logger::message(KString("stack reads: ") + KString((long)ourFastReads) + " fast, " +
                      KString((long)ourCheckedReads) + " checked, " + KString((long)ourDifferingReads) +
                      " differed, " + KString((long)ourJVMTIReads) + " through JVMTI (" +
                      KString((long)ourUnprovenReads) + " unproven fast reads; last refusal " +
                      KString((long)ourLastRefusal) + "); fast reader " + (ourFastReader != nullptr ? "on" : "off"),
                  nullptr);
}
