/* A minimal JVMTI agent for collections_reported.py: counts the VM's
 * GarbageCollectionFinish events, and holds a canary (a JNI weak reference
 * to a fresh object nothing refers to) and a watched class, for the
 * natives of CollectionsReported.java. Independent of the agent under
 * test, so that it shows what the VM reports, not what the agent makes of it. */
#include <jvmti.h>
#include <stdatomic.h>
#include <string.h>

static atomic_long finishes;
static jweak canary, watched;

static void JNICALL finished(jvmtiEnv* jvmti) {
  (void)jvmti;
  atomic_fetch_add(&finishes, 1);
}

JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char* options, void* reserved) {
  (void)options;
  (void)reserved;
  jvmtiEnv* jvmti = NULL;
  if ((*vm)->GetEnv(vm, (void**)&jvmti, JVMTI_VERSION_11) != JNI_OK) return JNI_ERR;
  jvmtiCapabilities capabilities;
  memset(&capabilities, 0, sizeof capabilities);
  capabilities.can_generate_garbage_collection_events = 1;
  jvmtiEventCallbacks callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.GarbageCollectionFinish = finished;
  if ((*jvmti)->AddCapabilities(jvmti, &capabilities) != JVMTI_ERROR_NONE ||
      (*jvmti)->SetEventCallbacks(jvmti, &callbacks, sizeof callbacks) != JVMTI_ERROR_NONE ||
      (*jvmti)->SetEventNotificationMode(jvmti, JVMTI_ENABLE, JVMTI_EVENT_GARBAGE_COLLECTION_FINISH, NULL) !=
          JVMTI_ERROR_NONE) {
    return JNI_ERR;
  }
  return JNI_OK;
}

JNIEXPORT jlong JNICALL Java_CollectionsReported_finishes(JNIEnv* jni, jclass self) {
  (void)jni;
  (void)self;
  return atomic_load(&finishes);
}

static jweak rewatch(JNIEnv* jni, jweak old, jobject object) {
  if (old != NULL) (*jni)->DeleteWeakGlobalRef(jni, old);
  return (*jni)->NewWeakGlobalRef(jni, object);
}

JNIEXPORT void JNICALL Java_CollectionsReported_makeCanary(JNIEnv* jni, jclass self) {
  jobject object = (*jni)->AllocObject(jni, (*jni)->FindClass(jni, "java/lang/Object"));
  canary = rewatch(jni, canary, object);
  (*jni)->DeleteLocalRef(jni, object);
  (void)self;
}

JNIEXPORT void JNICALL Java_CollectionsReported_watch(JNIEnv* jni, jclass self, jclass klass) {
  watched = rewatch(jni, watched, klass);
  (void)self;
}

JNIEXPORT jboolean JNICALL Java_CollectionsReported_canaryGone(JNIEnv* jni, jclass self) {
  (void)self;
  return (*jni)->IsSameObject(jni, canary, NULL);
}

JNIEXPORT jboolean JNICALL Java_CollectionsReported_watchedGone(JNIEnv* jni, jclass self) {
  (void)self;
  return (*jni)->IsSameObject(jni, watched, NULL);
}
