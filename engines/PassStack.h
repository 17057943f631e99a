#ifndef CVP_ENGINES_PASSSTACK_H
#define CVP_ENGINES_PASSSTACK_H

// A thread's stack as a sampling pass sees it: captured now, or kept from
// the capture that last found the thread, when the thread has not run
// since and so stands where it stood then (SamplerClocks tells). The
// charging rule asks either the same three questions (in native code? cut
// by the capture's room? a wall-time method on it?) and its frame, and a
// kept stack answers them as a new capture of it would: the frame of a
// stack is the path of the methods JVMTI names, so a wall-time method is on
// the stack exactly when one is on that path, and whether a capture of it
// would be cut follows from its depth and the room asked for now. A
// captured stack remembers what it was asked, which is what the thread then
// keeps (keepFor): its frame when it was translated, or else the answer
// that no wall-time method is on it, good until the filters are reloaded.
//
// The sampler's thread, under ourLock.

#include <jni.h>
#include <jvmti.h>

#include "engines/CaptureDepth.h"
#include "engines/ThreadInfo.h"

class PassStack {
 public:
  PassStack(JNIEnv* jni, const jvmtiStackInfo& captured);
  static PassStack kept(const ThreadInfo& threadInfo);

  // Only the thread itself moves in or out of native code, and a kept
  // stack's thread has not run.
  bool inNativeCode() const { return myInNativeCode; }

  const jvmtiStackInfo* captured() const { return myCaptured; }
  // No Java frame: a thread before its run() or after it returned, in the
  // VM's and the agent's work to start or end it.
  bool outsideJava() const { return myDepth == 0; }
  // The stack was charged to the virtual thread it carries.
  void markCarrier() { myCarrier = true; }

  // The frame count a capture with the room asked for now returns.
  int capturedDepth() const {
    return myCaptured != nullptr || myDepth < ourCaptureDepth.frames() ? myDepth : ourCaptureDepth.frames();
  }
  bool isCut() const { return ourCaptureDepth.isCut(capturedDepth()); }

  bool hasWallTimeMethod(JNIEnv* jni);

  // The frame of the whole stack, agent frames included.
  int frame(JNIEnv* jni);

  // What the thread keeps of a stack just captured and charged: nothing
  // when the stack may be cut (a larger room could show more), when its
  // clocks were not read before the capture, or when it was not translated
  // and is not a stack in native code found without wall-time methods (the
  // one kind whose charge never needs the path: its interval is carried).
  void keepFor(ThreadInfo* threadInfo) const;

 private:
  enum Answer { kUnknown, kNo, kYes };

  PassStack()
      : myCaptured(nullptr), myDepth(0), myInNativeCode(false), myFrame(-1), myWallTime(kUnknown), myCarrier(false) {}

  const jvmtiStackInfo* myCaptured;
  int myDepth;
  bool myInNativeCode;
  int myFrame;
  Answer myWallTime;
  bool myCarrier;
};

#endif
