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
// Locking: the JVMTI event handlers call in without ourLock, and it is
// never taken here. Module.isNamed and AddModuleReads run Java code (the
// latter calls into java.base, which may load and initialise classes), and
// a thread that waits for ourLock in another handler may hold the VM's lock
// on a class that code needs: while its class-load hook runs, the VM keeps
// every other thread that loads the class through the same loader waiting,
// and while its ClassPrepare runs, every thread that links or initialises
// the class (JDK 17 and 25 alike). The list of handled modules has a lock
// of its own, held only to look it up and add to it.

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
