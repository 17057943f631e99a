// The front end's questions about the host and its processes, natives of
// com.corvane.Natives. Several answer what only the Windows forms of these
// natives compute (a second host id, named mutexes, short paths).

#include <jni.h>

#include "foundation/PlatformServices.h"
#include "foundation/JNIHelpers.h"
#include "foundation/MarkerPlatform.h"
#include "foundation/TempArrayFile.h"
#include "foundation/TextUtils.h"

extern "C" {

JNIEXPORT jstring JNICALL Java_com_corvane_Natives_getHostID(JNIEnv* env, jclass) {
  return newStringUTF(env, getHostID());
}

JNIEXPORT jstring JNICALL Java_com_corvane_Natives_getHostID2(JNIEnv* env, jclass) {
  return newStringUTF(env, getHostID2());
}

// The mutex stays for the life of the process (Windows; 0 elsewhere).
JNIEXPORT jint JNICALL Java_com_corvane_Natives_createMutex(JNIEnv* env, jclass, jstring name) {
  return createNamedMutex(createUTFKStringFromJString(env, name));
}

JNIEXPORT jboolean JNICALL Java_com_corvane_Natives_is64BitMachine(JNIEnv*, jclass) {
  return is64BitMachine() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_com_corvane_Natives_getShortPath(JNIEnv* env, jclass, jstring path) {
  if (path == nullptr) {
    return nullptr;
  }
  KString shortPath;
  if (!getShortPath(createUTFKStringFromJString(env, path), &shortPath)) {
    return nullptr;
  }
  return newStringUTF(env, shortPath);
}

JNIEXPORT jboolean JNICALL Java_com_corvane_Natives_isLivePID(JNIEnv*, jclass, jint pid) {
  return MarkerPlatform::isProcessAlive(pid) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_corvane_Natives_cachePID(JNIEnv*, jclass) {
  return cvp_getpid();
}

// Where the front end puts its temporary arrays unless told otherwise.
JNIEXPORT jstring JNICALL Java_com_corvane_Natives_getDefaultTADir(JNIEnv* env, jclass) {
  return newStringUTF(env, defaultTempArrayDirectory());
}

// The pattern comes first; '*' is its only wildcard.
JNIEXPORT jboolean JNICALL Java_com_corvane_Natives_matches(JNIEnv* env, jclass, jstring pattern, jstring text) {
  const KString patternText = createUTFKStringFromJString(env, pattern);
  const KString textText = createUTFKStringFromJString(env, text);
  return wildcardMatch(patternText.c_str(), textText.c_str()) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
