/*
 * Keeps the process-wide registries of object storages and OID processors, and the argument checks
 * that the heap natives share. A native first turns its handle into a pinned use through
 * checkedStorage or checkedProcessor. It then checks indexes, references and arrays with the check
 * functions. Each check throws a Java exception and answers false (or an empty use) on a bad
 * value, so the caller only has to return. Java int arrays are copied whole into native vectors
 * before the native works on them.
 */
#include "frontend/ObjectStorageHandles.h"

#include "foundation/KString.h"

namespace heapnatives {

namespace {

// Never destroyed: a front-end thread may still call a native while the VM
// exits.
NativeObjectHandles<ObjectStorage>* ourStorages = new NativeObjectHandles<ObjectStorage>((jlong(1) << 40) + 1);
NativeObjectHandles<OIDProcessor>* ourProcessors = new NativeObjectHandles<OIDProcessor>((jlong(2) << 40) + 1);

void throwUnknown(JNIEnv* env, const char* kind, jlong handle) {
  // A zero handle gets the "is null" wording with kind as passed, so callers choose the
  // capitalisation for each message.
  if (handle == 0) {
    throwException(env, (KString(kind) + " is null: 0").c_str());
  } else {
    throwException(env, (KString("Unknown ") + kind + ": " + static_cast<long long>(handle)).c_str());
  }
}

}  // namespace

NativeObjectHandles<ObjectStorage>& storages() { return *ourStorages; }
NativeObjectHandles<OIDProcessor>& processors() { return *ourProcessors; }

StorageUse checkedStorage(JNIEnv* env, jlong handle) {
  StorageUse use = ourStorages->use(handle);
  // The kind is capitalised only for handle 0, giving "Object storage is null: 0" next to "Unknown
  // object storage: 7".
  if (use == nullptr) throwUnknown(env, handle == 0 ? "Object storage" : "object storage", handle);
  return use;
}

ProcessorUse checkedProcessor(JNIEnv* env, jlong handle) {
  ProcessorUse use = ourProcessors->use(handle);
  if (use == nullptr) throwUnknown(env, "OID processor", handle);
  return use;
}

bool checkNotNegative(JNIEnv* env, const char* name, int64_t value) {
  if (value >= 0) return true;
  throwException(env, (KString(name) + " >= 0").c_str(), static_cast<int>(value), 0);
  return false;
}

bool checkIndex(JNIEnv* env, const ObjectStorage& storage, const char* name, int64_t index) {
  if (index < 1) {
    throwException(env, (KString(name) + " > 0").c_str(), static_cast<int>(index), 0);
    return false;
  }
  // getObjectCount() is objects + 1. With 10 objects the count is 11, so indexes 1 to 10 pass and
  // 11 is refused.
  if (index >= storage.getObjectCount()) {
    throwException(env, (KString(name) + " < myObjectCount").c_str(), static_cast<int>(index),
                   storage.getObjectCount());
    return false;
  }
  return true;
}

bool checkReference(JNIEnv* env, const ObjectStorage& storage, const char* name, int64_t value) {
  if (!checkNotNegative(env, name, value)) return false;
  // Unlike checkIndex, 0 passes here because a reference of 0 is null.
  if (value < storage.getObjectCount()) return true;
  throwException(env, (KString(name) + " < myObjectCount").c_str(), static_cast<int>(value),
                 storage.getObjectCount());
  return false;
}

bool checkNotNull(JNIEnv* env, jobject array, const char* name) {
  if (array != nullptr) return true;
  throwException(env, (KString(name) + " != null").c_str());
  return false;
}

void throwTempFileFailure(JNIEnv* env, const TempFileException& failure) {
  throwException(env, (KString("os::temp-file: ") + failure.reason).c_str());
}

// One bit per index from 0 to count - 1, rounded up to whole 32-bit words. With 63 objects the
// count is 64, and (64 - 1) / 32 + 1 = 2 words cover bits 0 to 63.
int64_t bitWords(const ObjectStorage& storage) { return (int64_t(storage.getObjectCount()) - 1) / 32 + 1; }

namespace {

// Element type int or uint32_t: both are read as jint.
template <typename T>
bool copyInts(JNIEnv* env, jintArray array, const char* name, int64_t minLength, std::vector<T>& out) {
  static_assert(sizeof(T) == sizeof(jint), "ints of Java's width");
  if (!checkNotNull(env, array, name)) return false;
  jsize length = env->GetArrayLength(array);
  // A negative minLength skips the length test, so any length is accepted.
  if (minLength >= 0 && length < minLength) {
    throwException(env, (KString(name) + ".length >= " + static_cast<long long>(minLength)).c_str(), length,
                   static_cast<int>(minLength));
    return false;
  }
  out.resize(static_cast<size_t>(length));
  if (length > 0) env->GetIntArrayRegion(array, 0, length, reinterpret_cast<jint*>(out.data()));
  // A failed region copy leaves a pending Java exception, and that turns the result into false.
  return env->ExceptionCheck() == JNI_FALSE;
}

}  // namespace

bool copyIntArray(JNIEnv* env, jintArray array, const char* name, int64_t minLength, std::vector<int>& out) {
  return copyInts(env, array, name, minLength, out);
}

bool copyBits(JNIEnv* env, jintArray array, const char* name, int64_t minWords, std::vector<uint32_t>& out) {
  return copyInts(env, array, name, minWords, out);
}

}  // namespace heapnatives
