#ifndef CVP_AGENT_CLASSLOADHOOK_H
#define CVP_AGENT_CLASSLOADHOOK_H

// The JVMTI ClassFileLoadHook: every class the VM loads, redefines or
// retransforms passes through here.
//
// Hot path: runs on whatever thread loads a class, under ourLock for the
// whole transformation (ourLock is recursive: redefining the Callback class
// re-enters the hook on the same thread). The early exits avoid any copy or
// parse; nothing is logged on the normal path.

#include <jvmti.h>

#include "foundation/KVector.h"

void JNICALL class_file_load_hook_handler(jvmtiEnv* jvmti, JNIEnv* jni, jclass classBeingRedefined, jobject loader,
                                          const char* name, jobject protectionDomain, jint classDataLength,
                                          const unsigned char* classData, jint* newClassDataLength,
                                          unsigned char** newClassData);

// The hook's work. Sets the two out-parameters only when the class changed.
void transformClass(const char* name, jint length, const unsigned char* bytes, jint* op_newLength,
                    unsigned char** op_newBytes);

// The JVMTI phase, for the phase number in log lines.
int getJVMTIPhase();

// The bytes of com/corvane/runtime/Callback as the VM first loaded it, the
// base of every later redefinition of that class; empty until then.
extern KVector<unsigned char>& ourCallbackClassBytes;

#endif
