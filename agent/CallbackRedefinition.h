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
// Locking: the caller holds a CallbackSwitch and NOT ourLock. RedefineClasses
// waits until no other thread redefines or retransforms the class, and
// another agent's retransformation of every class holds Callback while its
// hook calls (on every other class of its batch) wait for ourLock: a switch
// made under ourLock would close that cycle. So ourLock is taken here only
// to read ourStatus, and the switches are kept in order by a lock of their
// own, which the class-load hook never takes. The order is always
// CallbackSwitch, then ourLock.

#include <jni.h>

// Holds the lock that orders the switches of the Callback class for one
// scope: the status natives take it before ourLock, change their bits under
// ourLock, release ourLock and then call redefineCallback, all within it, so
// the class ends in the form of the last status.
class CallbackSwitch {
 public:
  CallbackSwitch();
  ~CallbackSwitch();
  CallbackSwitch(const CallbackSwitch&) = delete;
  CallbackSwitch& operator=(const CallbackSwitch&) = delete;
};

// False (logged) when the class cannot be switched: its bytes were never
// saved (all instrumentation switched off at its load), a patch failed, or
// the VM refused the redefinition. The class then keeps its current form;
// a caller that has just set its bit clears it again and reports that the
// mode did not start.
bool redefineCallback(JNIEnv* jni);

#endif
