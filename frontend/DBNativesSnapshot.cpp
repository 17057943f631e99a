// dbNwriteSnapshotImpl of com.corvane.Natives: the front end writes a
// snapshot file of one of its own databases.

#include <jni.h>

#include <optional>

#include "foundation/FileUtils.h"
#include "foundation/JNIHelpers.h"
#include "frontend/DBNativeChecks.h"
#include "frontend/ObjectStorageHandles.h"
#include "snapshot/SnapshotCapture.h"

extern "C" JNIEXPORT jstring JNICALL Java_com_corvane_Natives_dbNwriteSnapshotImpl(JNIEnv* jni, jclass, jlong dbHandle,
                                                                                   jlong objectStorage, jstring path,
                                                                                   jlong flags, jlong createdTime,
                                                                                   jstring sessionName) {
  // The path as java.io.File would open it (a null or unencodable one
  // reaches the writer as no path). Taken before any lock: it runs Java code.
  KString pathBytes;
  bool hasPath = false;
  bool converted = dbnatives::guardAllocation(jni, false, [&]() {
    hasPath = javaPathBytes(jni, path, &pathBytes);
    return true;
  });
  if (!converted) return nullptr;
  dbnatives::DatabaseUse db = dbnatives::checkedDatabase(jni, dbHandle);
  if (db == nullptr) return nullptr;
  // 0: no heap graph to append. The storage stays pinned (and locked) while
  // its arrays are written. The database is taken first, as everywhere, then
  // the storage natives' call lock, then the storage, as in those natives.
  std::optional<heapnatives::StorageCallLock> storageLock;
  heapnatives::StorageUse storage;
  if (objectStorage != 0) {
    storageLock.emplace();
    storage = heapnatives::checkedStorage(jni, objectStorage);
    if (storage == nullptr) return nullptr;
  }
  return dbnatives::guardAllocation(jni, static_cast<jstring>(nullptr), [&]() -> jstring {
    KString error = writeDatabaseSnapshot(jni, db, hasPath ? pathBytes.c_str() : nullptr, flags, createdTime,
                                          createUTFKStringFromJString(jni, sessionName), storage.get());
    return error.empty() ? nullptr : newStringUTF(jni, error);
  });
}
