#ifndef CVP_AGENT_NATIVEREGISTRATION_H
#define CVP_AGENT_NATIVEREGISTRATION_H

// The two registration tables that bind the Java side's natives to the
// library. The binding is made by RegisterNatives alone, so the VM never
// looks the Java_com_corvane_runtime_* symbols up (they are not exported).
// A class of the archive that does not match its table is fatal: library and
// archive are built together.

#include <jni.h>

extern JNINativeMethod ourCoreNativeMethods[];
extern const int ourCoreNativeMethodCount;
extern const int ourCallbackNativeMethodCount;

// VMStart: binds the 27 natives of com/corvane/runtime/Callback.
void registerCallbackNatives(JNIEnv* jni);

// VMInit: binds the 43 natives of com/corvane/runtime/Core.
void registerCoreNatives(JNIEnv* jni, jclass core);

#endif
