#ifndef CVP_AGENT_EXITSEQUENCE_H
#define CVP_AGENT_EXITSEQUENCE_H

// The VM's exit as the agent lives it: when the VM dies (the VMDeath
// handler calls vmDying) the exit waits for the agent's start-up pass if
// another thread still runs it, stops the agent's own threads, and makes
// the exit snapshot the modes and the exit options ask for, on the exiting
// thread. Nothing needs to happen before that: no environment of the agent
// has ObjectFree on (JVMTIGlobals.h), so the VM's flush of those events as
// it starts dying has nothing to wait for, and the agent needs no shutdown
// hook. The start-up pass tells this unit where it stands (startingThread
// at VMStart, startUpFinished at the end of VMInit), as an exit can come
// before it is done.

#include <jni.h>

// VMStart: the calling thread is the one that creates the VM; an exit on it
// can never wait for the start-up pass, which would run on it.
void rememberStartingThread();
// The start-up pass (the VMInit handler) has done its work.
void startUpFinished();

// Agent_OnLoad, once the agent runs: an exit of the process that comes
// without the VMDeath event (the VM could not start its shutdown) says, as
// the process exits, that the exit snapshot due is lost.
void watchForAnExitWithoutVMDeath();

// The VMDeath handler's work (core: where the start-up pass keeps its
// global reference to the Core class, whose captureSnapshotOnExit writes
// the exit snapshot; read only once the pass has finished, as an exit that
// begins before the pass finds it not yet made). Returns once the snapshot
// is written or known not to be made (said in the log, and on standard
// error unless quiet).
void vmDying(JNIEnv* jni, const jclass* core);

#endif
