#ifndef CVP_AGENT_CALLBACKREDEFINITION_H
#define CVP_AGENT_CALLBACKREDEFINITION_H

// Switches com/corvane/runtime/Callback between its idle form (the bodies
// that instrumented code calls return at once) and its recording forms, by
// redefining the class from the bytes saved at its first load
// (ourCallbackClassBytes, ClassLoadHook.h). The form follows ourStatus:
// CPU_COUNTS_BIT makes cvpMethodEntry/cvpMethodExit call the tracing
// natives, ALLOCATION_RECORDING_BIT makes cvpInit call cvpInit0; with
// neither bit the saved bytes come back unchanged. Callers set or clear
// their bit first, then call this. On IBM VMs two static fields of the
// class are flipped instead, read by the "F" methods inserted code calls
// there.
//
// Locking: takes ourLock (recursive) for the whole switch; RedefineClasses
// re-enters the class-load hook on this thread, which takes it again.

#include <jni.h>

// False (logged) when the class cannot be switched: its bytes were never
// saved (all instrumentation switched off at its load), a patch failed, or
// the VM refused the redefinition. The class then keeps its current form;
// a caller that has just set its bit clears it again and reports that the
// mode did not start.
bool redefineCallback(JNIEnv* jni);

#endif
