// The front end's process-discovery natives of com.corvane.Natives: the
// profiled processes of the host as the marker area lists them.
//
// Nothing here throws for what the area holds: damaged records are left out
// by the marker code, and session names become Java text through
// newStringUTF, which turns any byte sequence into valid modified UTF-8.

#include <jni.h>

#include "foundation/KVector.h"
#include "foundation/JNIHelpers.h"
#include "foundation/MarkerArea.h"

// Triples (pid, port, kind) of the live processes whose kind has a bit of
// mask; null when no marker area could be read (or the array could not be
// made).
extern "C" JNIEXPORT jintArray JNICALL Java_com_corvane_Natives_fillMarked(JNIEnv* env, jclass, jint mask) {
  KVector<MarkerEntry> entries(16);
  if (!attachMarkerArea().listMarked(mask, &entries)) {
    return nullptr;
  }
  const int count = entries.size() * 3;
  KVector<jint> values(count > 0 ? count : 1);
  for (int i = 0; i < entries.size(); i++) {
    values.add(entries.get(i).pid);
    values.add(entries.get(i).port);
    values.add(entries.get(i).kind);
  }
  jintArray result = env->NewIntArray(count);
  if (result == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  if (count > 0) {
    env->SetIntArrayRegion(result, 0, count, &values.get(0));
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      env->DeleteLocalRef(result);
      return nullptr;
    }
  }
  return result;
}

extern "C" JNIEXPORT jstring JNICALL Java_com_corvane_Natives_getSessionNameByPID(JNIEnv* env, jclass, jint pid) {
  return newStringUTF(env, attachMarkerArea().findSessionName(pid));
}

// The area holds no paths, and none is taken from it.
extern "C" JNIEXPORT jstring JNICALL Java_com_corvane_Natives_getProcessPathByPID(JNIEnv*, jclass, jint) {
  return nullptr;
}
