// The Callback natives of CPU tracing: the recording form of the Callback
// class forwards every instrumented method's entry and exit here.
//
// Hot path: called on every traced call of every application thread. The
// thread's state is found through its JVMTI thread-local storage; the
// tracer (engines/CPUTracer.h) decides whether ourLock is needed.

#include "agent/CallbackNatives.h"
#include "engines/CPUTracer.h"
#include "engines/ThreadInfo.h"

void JNICALL Java_com_corvane_runtime_Callback_cvpMethodEntry0(JNIEnv* env, jclass, jshort idLow, jshort idHigh) {
  CPUTracer::methodEntry(env, getThreadInfoJVMTI(nullptr), CPUTracer::methodIndexOf(idLow, idHigh));
}

void JNICALL Java_com_corvane_runtime_Callback_cvpMethodExit0(JNIEnv*, jclass, jshort idLow, jshort idHigh) {
  CPUTracer::methodExit(getThreadInfoJVMTI(nullptr), CPUTracer::methodIndexOf(idLow, idHigh));
}
