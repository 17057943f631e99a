#ifndef CVP_AGENT_MODULEREADS_H
#define CVP_AGENT_MODULEREADS_H

// Instrumented code calls com/corvane/runtime/Callback, which the class
// archive puts on the boot class path: the boot loader's unnamed module. A
// named module (java.base, java.sql, an application's own) reads only the
// modules it declares, so its instrumented classes would fail with
// IllegalAccessError at their first traced call. Each named module is made
// to read the Callback class's module: every module that exists when the VM
// turns live, then each new one when the first of its classes is prepared
// (before any of its code runs).
//
// Locking: the list of handled modules is guarded by ourLock; the JVMTI
// event handlers call in without it.

#include <jni.h>

namespace ModuleReads {

// Whether instrumentation can insert calls to Callback at all (one pass on).
void setNeeded(bool needed);

// VMInit: finds Callback's module and makes every named module read it.
void onVMInit(JNIEnv* jni);

// ClassPrepare: the class's module, when named and new, reads Callback's.
void onClassPrepare(JNIEnv* jni, jclass klass);

}  // namespace ModuleReads

#endif
