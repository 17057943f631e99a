#ifndef CVP_AGENT_JNIREDIRECTION_H
#define CVP_AGENT_JNIREDIRECTION_H

// Objects created from native code (the VM's own natives, JNI libraries of
// the application, classes defined through JNI) never pass through
// instrumented bytecode. At VMStart the agent therefore replaces sixteen
// object-creating functions of the VM's JNI function table with wrappers that
// call the VM's function and report each object they return to allocation
// recording, without a known frame.
//
// Installed once, before any Callback native is registered, and never
// removed. The wrappers run on any thread that calls JNI and take no lock.

#include <jvmti.h>

void redirectJNIFunctions();

// The VM's table as it was before the redirection; the wrappers call it.
extern jniNativeInterface* ourOriginalJNIFunctions;

#endif
