#ifndef CVP_AGENT_THREADEVENTS_H
#define CVP_AGENT_THREADEVENTS_H

// A thread's start and end, for platform threads (the JVMTI ThreadStart and
// ThreadEnd handlers here) and virtual threads (VirtualThreadEvents.cpp
// calls the two sequences). Each sequence calls the engines in one order,
// from the one that needs the thread's state first to the one that frees
// it: at the start ThreadInfo's bookkeeping makes the state, then the
// sampler takes its starting clock; at the end the sampler charges the
// thread's last interval, the tracer books its open calls, exception and
// monitor recording drop what waits for the thread (a catch, a block), and ThreadInfo's bookkeeping frees the
// state (and folds the rows of threads that ended a while ago, through the
// database's indexes). So the engines never call each other for a
// thread's life: each sees it through these two.
//
// Locking: ourLock around each sequence's engine calls (its holder is the
// thread itself, in its own event), but for a virtual thread without rows,
// whose start and end take no lock at all. The ending thread's clock is
// read before the lock, before any work of the agent's.

#include <jni.h>
#include <jvmti.h>

void threadStarted(JNIEnv* jni, jthread thread, bool isVirtual);
void threadEnded(JNIEnv* jni, jthread thread, bool isVirtual);

void JNICALL thread_start_handler(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread);
void JNICALL thread_end_handler(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread);

#endif
