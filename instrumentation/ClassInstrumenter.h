#ifndef CVP_INSTRUMENTATION_CLASSINSTRUMENTER_H
#define CVP_INSTRUMENTATION_CLASSINSTRUMENTER_H

// The per-class driver of CPU tracing, allocation recording and J2EE
// recording: finds the Callback methods in the class's constant pool, runs
// the method passes, widens short jumps and retries when a branch no longer
// fits, and marks the instrumented methods in the method registry.
//
// Called by the class-load hook with the agent lock held, one class at a
// time, after native-method wrapping. Never ends the process because of the
// class's bytes: a method that cannot be rewritten (malformed code, frames
// that cannot be carried, code that would grow too long) is logged and keeps
// its bytes.

#include "classfile/ClassFile.h"
#include "engines/MethodIDProvider.h"
#include "foundation/KString.h"

// True when at least one method was edited. When the result is false the
// class model is exactly as it was handed over (no new constant-pool
// entries either), so the hook need not hand the class back.
bool instrumentForTracingAllocationJ2EE(const MethodIDProvider* provider, ClassFile* classFile, bool alloc,
                                        bool tracing, bool j2ee);

// The getter and setter shapes too small to be worth a callback.
bool isTrivialMethod(const MethodInfo* method);

void logTooLongMethod(const KString& className, const MethodInfo* method);

#endif
