#ifndef CVP_AGENT_EXITSEQUENCE_H
#define CVP_AGENT_EXITSEQUENCE_H

// The VM's exit as the agent lives it, from its first sign to the exit
// snapshot:
// 1. the exit begins: Core's shutdown hook (or Core.init meeting an exit in
//    progress) calls exitBegins, before the VM starts dying;
// 2. the VM dies (the VMDeath handler calls vmDying): the exit waits for
//    the agent's start-up pass if another thread still runs it, stops the
//    agent's own threads, and makes the exit snapshot the modes and the
//    exit options ask for, on the exiting thread.
// The start-up pass tells this unit where it stands (startingThread at
// VMStart, startUpFinished at the end of VMInit), as an exit can begin
// before it is done.

#include <jni.h>

// VMStart: the calling thread is the one that creates the VM; an exit on it
// can never wait for the start-up pass, which would run on it.
void rememberStartingThread();
// The start-up pass (the VMInit handler) has done its work.
void startUpFinished();

// The exit has begun: the ObjectFree events go off in every environment of
// the agent, once, and that is logged. From then on the VM keeps no freed
// tag of ours waiting for its event, so its flush of those events when it
// starts dying finds nothing to post (see ExitSequence.cpp). A tag of an
// object freed from then on is dropped by the VM without a word: its
// allocation row stays handed out, which no snapshot shows, as rows are
// written only for objects found in the heap.
void exitBegins();

// The VMDeath handler's work (core: the Core class, whose
// captureSnapshotOnExit writes the exit snapshot). Returns once the
// snapshot is written or known not to be made (said in the log, and on
// standard error unless quiet).
void vmDying(JNIEnv* jni, jclass core);

#endif
