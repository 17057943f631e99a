#ifndef CVP_INSTRUMENTATION_NATIVEMETHODWRAPPER_H
#define CVP_INSTRUMENTATION_NATIVEMETHODWRAPPER_H

// Turns the native methods of a class into Java methods that call a
// prefixed native ("$$CVP$$" + name), so that the tracing pass can put
// callbacks into them. The agent registers the prefix with the VM, which
// then binds the prefixed method to the original native implementation.
//
// The prefix is ourNativeMethodPrefix (foundation/Globals.h).
//
// Natives the VM treats specially stay native: those whose answer depends on
// the caller's frame (caller-sensitive), the signature-polymorphic ones of
// MethodHandle and VarHandle, and those the JIT replaces by intrinsics,
// where a wrapper would turn a few machine instructions into a JNI call.
//
// Wrapping a native that is not private changes the default
// serialVersionUID of a Serializable class that declares none. A class that
// may be Serializable (it has a super class other than Object or an
// interface; the hook cannot know more before its super classes load) gets
// "private static final synthetic long serialVersionUID" holding the value
// of its unwrapped form. Where that cannot be done (a field of the name the
// runtime would pass by, no room, text the VM reads otherwise), its natives
// that are not private stay native, logged.
//
// Runs on the loading thread under the agent lock; edits the model in place.

#include "classfile/ClassFile.h"

// True when at least one native was wrapped. A native whose descriptor
// cannot be read is logged and left native.
bool wrapNativeMethods(ClassFile* classFile);

#endif
