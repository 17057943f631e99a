// The JNI library of RecordingApp: creates objects through the JNI
// functions the agent redirects, a known number of each kind in one
// native call, and reports their sizes as the VM measures them.

#include <jni.h>
#include <jvmti.h>

namespace {

jvmtiEnv* ourSizer = nullptr;

// Kinds, as RecordingApp numbers them.
enum Kind {
  kNewObject, kNewObjectA, kAllocObject, kNewIntArray, kNewByteArray, kNewCharArray, kNewLongArray,
  kNewDoubleArray, kNewObjectArray, kNewStringUTF, kNewString, kKinds
};

jobject make(JNIEnv* env, jclass item, jmethodID constructor, jint kind, jint length) {
  const jchar text[] = {'c', 'v', 'p'};
  switch (kind) {
    case kNewObject:
      return env->NewObject(item, constructor, static_cast<jint>(7), static_cast<jlong>(11));
    case kNewObjectA: {
      jvalue args[2];
      args[0].i = 7;
      args[1].j = 11;
      return env->NewObjectA(item, constructor, args);
    }
    case kAllocObject:
      return env->AllocObject(item);
    case kNewIntArray:
      return env->NewIntArray(length);
    case kNewByteArray:
      return env->NewByteArray(length);
    case kNewCharArray:
      return env->NewCharArray(length);
    case kNewLongArray:
      return env->NewLongArray(length);
    case kNewDoubleArray:
      return env->NewDoubleArray(length);
    case kNewObjectArray:
      return env->NewObjectArray(length, item, nullptr);
    case kNewStringUTF:
      return env->NewStringUTF("cvp");
    case kNewString:
      return env->NewString(text, 3);
    default:
      return nullptr;
  }
}

// Creates count objects of the kind; answers the sum of their sizes, or -1
// when one could not be made or measured.
jlong makeObjects(JNIEnv* env, jclass item, jint kind, jint count, jint length) {
  jmethodID constructor = env->GetMethodID(item, "<init>", "(IJ)V");
  if (constructor == nullptr || ourSizer == nullptr) return -1;
  jlong total = 0;
  for (jint i = 0; i < count; i++) {
    jobject object = make(env, item, constructor, kind, length);
    if (object == nullptr) return -1;
    jlong size = 0;
    if (ourSizer->GetObjectSize(object, &size) != JVMTI_ERROR_NONE) return -1;
    total += size;
    env->DeleteLocalRef(object);
  }
  return total;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  if (vm->GetEnv(reinterpret_cast<void**>(&ourSizer), JVMTI_VERSION_1_1) != JNI_OK) ourSizer = nullptr;
  return JNI_VERSION_1_6;
}

JNIEXPORT jint JNICALL Java_JniAlloc_kinds(JNIEnv*, jclass) {
  return kKinds;
}

// Three native methods with one body: each is its own call-tree frame.
JNIEXPORT jlong JNICALL Java_JniAlloc_makeSampled(JNIEnv* env, jclass, jclass item, jint kind, jint count,
                                                  jint length) {
  return makeObjects(env, item, kind, count, length);
}

JNIEXPORT jlong JNICALL Java_JniAlloc_makeWhileOff(JNIEnv* env, jclass, jclass item, jint kind, jint count,
                                                   jint length) {
  return makeObjects(env, item, kind, count, length);
}

JNIEXPORT jlong JNICALL Java_JniAlloc_makeEach(JNIEnv* env, jclass, jclass item, jint kind, jint count,
                                               jint length) {
  return makeObjects(env, item, kind, count, length);
}

JNIEXPORT jlong JNICALL Java_JniAlloc_makeSized(JNIEnv* env, jclass, jclass item, jint kind, jint count,
                                                jint length) {
  return makeObjects(env, item, kind, count, length);
}

// A failing call (negative length) must report nothing and leave the VM's
// exception pending for Java to see.
JNIEXPORT jboolean JNICALL Java_JniAlloc_failingArray(JNIEnv* env, jclass) {
  jintArray array = env->NewIntArray(-1);
  return array == nullptr && env->ExceptionCheck() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_JniAlloc_sizeOf(JNIEnv*, jclass, jobject object) {
  jlong size = -1;
  if (ourSizer == nullptr || ourSizer->GetObjectSize(object, &size) != JVMTI_ERROR_NONE) return -1;
  return size;
}

}  // extern "C"
