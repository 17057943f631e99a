/*
 * Puts the Callback class into the form that ourStatus asks for. redefineCallback reads the status
 * and the saved class bytes under ourLock. With ourLock released, it then either sets two static
 * flags (IBM VMs) or patches a copy of the saved bytes and redefines the class. CallbackSwitch
 * holds a separate, never-destroyed lock for the whole switch.
 */
#include "agent/CallbackRedefinition.h"

#include <jvmti.h>

#include "agent/ClassLoadHook.h"
#include "foundation/Globals.h"
#include "foundation/JNIHelpers.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KString.h"
#include "foundation/KVector.h"
#include "foundation/Logger.h"
#include "instrumentation/CallbackPatcher.h"

namespace {

const char kCallbackClass[] = "com/corvane/runtime/Callback";

// Never destroyed, as ourLock: a switch may still run while the process exits.
KImmortal<KLock> ourSwitchLockCell;

// A missing field leaves a pending exception, which is cleared so the caller can go on making JNI
// calls. The failure is logged and returned as false.
bool setStaticFlag(JNIEnv* jni, jclass callback, const char* name, bool value) {
  jfieldID field = jni->GetStaticFieldID(callback, name, "Z");
  if (field == nullptr) {
    jni->ExceptionClear();
    Logger::message(KString("Callback class without field ") + name + ": recording cannot be switched");
    return false;
  }
  jni->SetStaticBooleanField(callback, field, value ? JNI_TRUE : JNI_FALSE);
  return true;
}

// One patch step: bytes are replaced by their patched form; false when the
// patcher refused them (an archive that does not match the library).
template <typename Patcher>
bool applyPatch(Patcher patch, KVector<unsigned char>& bytes, const char* what) {
  KVector<unsigned char> patched(4096);
  // An empty result counts as a refusal even when the patcher reports success. Only on success do
  // the patched bytes replace the input, so a later patch builds on them.
  if (!patch(bytes, patched) || patched.size() == 0) {
    Logger::message(KString("The Callback class cannot be patched for ") + what);
    return false;
  }
  bytes = patched;
  return true;
}

// bytes: a copy of the saved bytes, patched here.
bool redefineFromSavedBytes(jclass callback, KVector<unsigned char>& bytes, bool tracing, bool allocations) {
  if (bytes.size() == 0) {
    Logger::message("The Callback class was loaded while all instrumentation was off: recording cannot be switched");
    return false;
  }
  // When both bits are set, the allocation patch is applied to the output of the tracing patch.
  // With neither bit set, the saved bytes are redefined as they are, which restores the idle form.
  if (tracing && !applyPatch(patchCallbackToEnableInvocationCounting, bytes, "CPU tracing")) {
    return false;
  }
  if (allocations && !applyPatch(patchCallbackToEnableAllocations, bytes, "allocation recording")) {
    return false;
  }
  jvmtiClassDefinition definition;
  definition.klass = callback;
  definition.class_byte_count = bytes.size();
  definition.class_bytes = bytes.data();
  const jvmtiError error = ourJVMTI->RedefineClasses(1, &definition);
  if (error != JVMTI_ERROR_NONE) {
    Logger::message(KString("The Callback class cannot be redefined: JVMTI error ") + static_cast<int>(error));
    return false;
  }
  return true;
}

}  // namespace

CallbackSwitch::CallbackSwitch() { ourSwitchLockCell.myValue.enterLock(); }

CallbackSwitch::~CallbackSwitch() { ourSwitchLockCell.myValue.exitLock(); }

bool redefineCallback(JNIEnv* jni) {
  jlong status;
  // Status and bytes are copied together under ourLock so they match. The redefinition below runs
  // after the lock is released. On IBM VMs the bytes are not read.
  KVector<unsigned char> bytes(10);
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    status = ourStatus;
    if (!ourIsIBM) bytes = ourCallbackClassBytes;
  }
  const bool tracing = (status & CPU_COUNTS_BIT) != 0;
  const bool allocations = (status & ALLOCATION_RECORDING_BIT) != 0;
  jclass callback = findClass(jni, kCallbackClass);
  bool switched;
  if (ourIsIBM) {
    // The && stops at the first missing field, so ourCVPAlloc is then left unchanged.
    switched = setStaticFlag(jni, callback, "ourCVPMethodEntryExit", tracing) &&
               setStaticFlag(jni, callback, "ourCVPAlloc", allocations);
  } else {
    switched = redefineFromSavedBytes(callback, bytes, tracing, allocations);
  }
  jni->DeleteLocalRef(callback);
  return switched;
}
