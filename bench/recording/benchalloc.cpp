// Allocations through JNI for the recording benchmark's workload.
#include <jni.h>

extern "C" JNIEXPORT jlong JNICALL Java_Workload_allocThroughJNI(JNIEnv* env, jclass, jclass type, jint count) {
  jlong made = 0;
  for (jint i = 0; i < count; i++) {
    jobject object = env->AllocObject(type);
    if (object == nullptr) return -1;
    env->DeleteLocalRef(object);
    made++;
  }
  return made;
}
