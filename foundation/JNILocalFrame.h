#ifndef CVP_FOUNDATION_JNILOCALFRAME_H
#define CVP_FOUNDATION_JNILOCALFRAME_H

// A JNI local frame for one scope: references made inside it are freed when
// the scope ends, and JVMTI calls that hand out one local reference per
// class or thread (GetLoadedClasses, GetAllThreads) get the capacity they
// need. Under -Xcheck:jni the VM warns as soon as a frame holds more local
// references than its planned capacity, so ensure() must follow such a call
// before any other JNI call.

#include <jni.h>

class JNILocalFrame {
 public:
  static constexpr int kSpare = 32;

  JNILocalFrame(JNIEnv* jni, int capacity) : myJNI(jni), myPushed(false) {
    if (myJNI != nullptr) myPushed = myJNI->PushLocalFrame(capacity) == JNI_OK;
    if (myJNI != nullptr && !myPushed) myJNI->ExceptionClear();  // OutOfMemoryError: work in the caller's frame
  }
  ~JNILocalFrame() {
    if (myPushed) myJNI->PopLocalFrame(nullptr);
  }
  JNILocalFrame(const JNILocalFrame&) = delete;
  JNILocalFrame& operator=(const JNILocalFrame&) = delete;

  // Room for count more references (plus a few spare).
  void ensure(int count) {
    if (myJNI != nullptr && myJNI->EnsureLocalCapacity(count + kSpare) != JNI_OK) myJNI->ExceptionClear();
  }

 private:
  JNIEnv* myJNI;
  bool myPushed;
};

#endif
