#ifndef CVP_FRONTEND_OBJECTSTORAGEHANDLES_H
#define CVP_FRONTEND_OBJECTSTORAGEHANDLES_H

// The object storages and object-id processors the front end holds, and
// the checks every heap-analysis native runs on what Java hands it. Each
// check throws a java.lang.RuntimeException and answers false when the
// value is wrong; the native then returns at once (0, false or null).
// Messages: "Object storage is null: 0" / "Unknown object storage: <handle>"
// (likewise "OID processor ..."), otherwise the violated condition with the
// values involved, as in "index > 0 (0, 0)".

#include <jni.h>

#include <cstdint>
#include <new>
#include <vector>

#include "frontend/NativeObjectHandles.h"
#include "frontend/ObjectStorage.h"
#include "frontend/OIDProcessor.h"

namespace heapnatives {

using StorageUse = NativeObjectHandles<ObjectStorage>::Use;
using ProcessorUse = NativeObjectHandles<OIDProcessor>::Use;

// Held by every heap-snapshot native (the osN natives, f, s1, f0, and the
// snapshot writer while it writes a storage) for its whole call, before it
// takes a storage's use: the file-backed form's page pool is process-wide.
// Nothing in the paged form.
using StorageCallLock = HeapStorageForm::CallLock;

NativeObjectHandles<ObjectStorage>& storages();
NativeObjectHandles<OIDProcessor>& processors();

// The live storage of handle, pinned until the use ends; empty (with the
// exception thrown) otherwise.
StorageUse checkedStorage(JNIEnv* env, jlong handle);
ProcessorUse checkedProcessor(JNIEnv* env, jlong handle);

// 1 <= index < object count + 1; name is the argument's name.
bool checkIndex(JNIEnv* env, const ObjectStorage& storage, const char* name, int64_t index);
// 0 <= value < object count + 1: a reference (0 is null).
bool checkReference(JNIEnv* env, const ObjectStorage& storage, const char* name, int64_t value);
bool checkNotNegative(JNIEnv* env, const char* name, int64_t value);
bool checkNotNull(JNIEnv* env, jobject array, const char* name);

// Words a bit set over every object index of the storage needs.
int64_t bitWords(const ObjectStorage& storage);

// The Java int[] copied into native memory: no array stays pinned while the
// native calls back into the VM or computes for a long time. Null array and
// a length below minLength are refused (minLength < 0: any length).
bool copyIntArray(JNIEnv* env, jintArray array, const char* name, int64_t minLength, std::vector<int>& out);
bool copyBits(JNIEnv* env, jintArray array, const char* name, int64_t minWords, std::vector<uint32_t>& out);

// Runs body; a failed allocation gives failValue with no Java exception (the
// front end reads the false as out of memory), low disk space the Java
// exception "os::low-disk-space", a backing file that cannot be made
// "os::temp-file: <reason>".
template <typename R, typename Body>
R guardStorage(JNIEnv* env, R failValue, Body body);

// For the per-object getters and setters, whose result cannot tell a
// failure: a failed allocation (in the file-backed form also a page that
// cannot be mapped) becomes the Java exception "os::oome", the others as
// above; failValue is returned.
template <typename R, typename Body>
R guardAccess(JNIEnv* env, R failValue, Body body);

}  // namespace heapnatives

#include "frontend/BigIntArray32.h"
#include "foundation/JNIHelpers.h"

namespace heapnatives {

void throwTempFileFailure(JNIEnv* env, const TempFileException& failure);

template <typename R, typename Body>
R guardStorage(JNIEnv* env, R failValue, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return failValue;
  } catch (const LowDiskSpaceException&) {
    throwException(env, "os::low-disk-space");
    return failValue;
  } catch (const TempFileException& failure) {
    throwTempFileFailure(env, failure);
    return failValue;
  }
}

template <typename R, typename Body>
R guardAccess(JNIEnv* env, R failValue, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    throwException(env, "os::oome");
  } catch (const LowDiskSpaceException&) {
    throwException(env, "os::low-disk-space");
  } catch (const TempFileException& failure) {
    throwTempFileFailure(env, failure);
  }
  return failValue;
}

}  // namespace heapnatives

#endif
