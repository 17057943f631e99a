/*
 * Intercepts the JNI functions that create objects, arrays, strings and classes.
 * redirectJNIFunctions installs an edited copy of the VM's JNI function table whose entries call
 * the original function through ourOriginalJNIFunctions. Each then passes a non-null result to
 * cvpInitImpl, but only while ALLOCATION_RECORDING_BIT is set in ourStatus. The wrappers depend on
 * ourOriginalJNIFunctions being filled before the edited table is installed, which
 * redirectJNIFunctions does in that order.
 */
#include "agent/JNIRedirection.h"

#include <cstdarg>

#include <jvmti.h>

#include "engines/AllocationRecorder.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/Logger.h"

// The VM's function table as fetched before redirection; every wrapper calls through it, so no
// wrapper calls itself or another wrapper.
jniNativeInterface* ourOriginalJNIFunctions = nullptr;

namespace {

// A second copy of the table, edited and installed; GetJNIFunctionTable returns a fresh copy on
// each call, so editing this one leaves ourOriginalJNIFunctions untouched.
jniNativeInterface* ourRedirectedJNIFunctions = nullptr;

// Hot path: every wrapped JNI call of every thread passes here. One bit test
// while allocation recording is off.
inline void reportObject(JNIEnv* env, jobject result) {
  // A null result means the original call failed, so there is no object to report. The status is
  // read on every call, so recording that starts or stops later takes effect without reinstalling
  // the table.
  if (result != nullptr && (ourStatus & ALLOCATION_RECORDING_BIT) != 0) {
    (void)cvpInitImpl(env, result, -1);
  }
}

template <typename R>
inline R reported(JNIEnv* env, R result) {
  // The result goes back unchanged, so the caller sees exactly what the original function
  // returned.
  reportObject(env, result);
  return result;
}

jobject JNICALL redirected_AllocObject(JNIEnv* env, jclass clazz) {
  return reported(env, ourOriginalJNIFunctions->AllocObject(env, clazz));
}

jobjectArray JNICALL redirected_NewObjectArray(JNIEnv* env, jsize length, jclass elementClass, jobject initial) {
  return reported(env, ourOriginalJNIFunctions->NewObjectArray(env, length, elementClass, initial));
}

jcharArray JNICALL redirected_NewCharArray(JNIEnv* env, jsize length) {
  return reported(env, ourOriginalJNIFunctions->NewCharArray(env, length));
}

jbyteArray JNICALL redirected_NewByteArray(JNIEnv* env, jsize length) {
  return reported(env, ourOriginalJNIFunctions->NewByteArray(env, length));
}

jbooleanArray JNICALL redirected_NewBooleanArray(JNIEnv* env, jsize length) {
  return reported(env, ourOriginalJNIFunctions->NewBooleanArray(env, length));
}

jintArray JNICALL redirected_NewIntArray(JNIEnv* env, jsize length) {
  return reported(env, ourOriginalJNIFunctions->NewIntArray(env, length));
}

jshortArray JNICALL redirected_NewShortArray(JNIEnv* env, jsize length) {
  return reported(env, ourOriginalJNIFunctions->NewShortArray(env, length));
}

jlongArray JNICALL redirected_NewLongArray(JNIEnv* env, jsize length) {
  return reported(env, ourOriginalJNIFunctions->NewLongArray(env, length));
}

jfloatArray JNICALL redirected_NewFloatArray(JNIEnv* env, jsize length) {
  return reported(env, ourOriginalJNIFunctions->NewFloatArray(env, length));
}

jdoubleArray JNICALL redirected_NewDoubleArray(JNIEnv* env, jsize length) {
  return reported(env, ourOriginalJNIFunctions->NewDoubleArray(env, length));
}

jobject JNICALL redirected_NewObjectA(JNIEnv* env, jclass clazz, jmethodID constructor, const jvalue* args) {
  return reported(env, ourOriginalJNIFunctions->NewObjectA(env, clazz, constructor, args));
}

jobject JNICALL redirected_NewObjectV(JNIEnv* env, jclass clazz, jmethodID constructor, va_list args) {
  return reported(env, ourOriginalJNIFunctions->NewObjectV(env, clazz, constructor, args));
}

jobject JNICALL redirected_NewObject(JNIEnv* env, jclass clazz, jmethodID constructor, ...) {
  // A variadic call cannot be forwarded as it stands: the arguments are packed into a va_list for
  // the original NewObjectV, not the redirected one, so the object is reported once, not twice.
  va_list args;
  va_start(args, constructor);
  jobject result = ourOriginalJNIFunctions->NewObjectV(env, clazz, constructor, args);
  va_end(args);
  return reported(env, result);
}

jstring JNICALL redirected_NewString(JNIEnv* env, const jchar* characters, jsize length) {
  return reported(env, ourOriginalJNIFunctions->NewString(env, characters, length));
}

jstring JNICALL redirected_NewStringUTF(JNIEnv* env, const char* text) {
  return reported(env, ourOriginalJNIFunctions->NewStringUTF(env, text));
}

jclass JNICALL redirected_DefineClass(JNIEnv* env, const char* name, jobject loader, const jbyte* bytes,
                                      jsize length) {
  return reported(env, ourOriginalJNIFunctions->DefineClass(env, name, loader, bytes, length));
}

}  // namespace

void redirectJNIFunctions() {
  // Fetched before the table changes: fetched after SetJNIFunctionTable, it would point at the
  // wrappers, and every wrapper would call itself without end.
  check_JVMTI_error(ourJVMTI->GetJNIFunctionTable(&ourOriginalJNIFunctions));
  check_JVMTI_error(ourJVMTI->GetJNIFunctionTable(&ourRedirectedJNIFunctions));
  ourRedirectedJNIFunctions->AllocObject = redirected_AllocObject;
  ourRedirectedJNIFunctions->NewObjectArray = redirected_NewObjectArray;
  ourRedirectedJNIFunctions->NewCharArray = redirected_NewCharArray;
  ourRedirectedJNIFunctions->NewByteArray = redirected_NewByteArray;
  ourRedirectedJNIFunctions->NewBooleanArray = redirected_NewBooleanArray;
  ourRedirectedJNIFunctions->NewIntArray = redirected_NewIntArray;
  ourRedirectedJNIFunctions->NewShortArray = redirected_NewShortArray;
  ourRedirectedJNIFunctions->NewLongArray = redirected_NewLongArray;
  ourRedirectedJNIFunctions->NewFloatArray = redirected_NewFloatArray;
  ourRedirectedJNIFunctions->NewDoubleArray = redirected_NewDoubleArray;
  ourRedirectedJNIFunctions->NewObjectA = redirected_NewObjectA;
  ourRedirectedJNIFunctions->NewObjectV = redirected_NewObjectV;
  ourRedirectedJNIFunctions->NewObject = redirected_NewObject;
  ourRedirectedJNIFunctions->NewString = redirected_NewString;
  ourRedirectedJNIFunctions->NewStringUTF = redirected_NewStringUTF;
  ourRedirectedJNIFunctions->DefineClass = redirected_DefineClass;
  // Only the sixteen entries set above differ; every other JNI function keeps the VM's own
  // pointer.
  check_JVMTI_error(ourJVMTI->SetJNIFunctionTable(ourRedirectedJNIFunctions));
}
