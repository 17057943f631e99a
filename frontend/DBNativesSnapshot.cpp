// dbNwriteSnapshotImpl of com.corvane.Natives: the front end writes a
// snapshot file of one of its own databases.

#include <jni.h>

#include "foundation/JNIHelpers.h"
#include "frontend/DBNativeChecks.h"
#include "snapshot/SnapshotCapture.h"

extern "C" JNIEXPORT jstring JNICALL Java_com_corvane_Natives_dbNwriteSnapshotImpl(JNIEnv* jni, jclass, jlong dbHandle,
                                                                                   jlong objectStorage, jstring path,
                                                                                   jlong flags, jlong createdTime,
                                                                                   jstring sessionName) {
  dbnatives::DatabaseUse db = dbnatives::checkedDatabase(jni, dbHandle);
  if (db == nullptr) return nullptr;
  return dbnatives::guardAllocation(jni, static_cast<jstring>(nullptr), [&]() -> jstring {
    // GAP(front-end object storage): objectStorage names an ObjectStorage
    // of the front-end heap natives, which arrive with them; its arrays are
    // not appended yet.
    (void)objectStorage;
    KString pathText = createUTFKStringFromJString(jni, path);
    KString error = writeDatabaseSnapshot(jni, db, path == nullptr ? nullptr : pathText.c_str(), flags, createdTime,
                                          createUTFKStringFromJString(jni, sessionName));
    return error.empty() ? nullptr : newStringUTF(jni, error);
  });
}
