// The osN natives of com.corvane.Natives: an object storage's life cycle,
// object creation, per-object columns and bulk loading. Every handle, index,
// slot, reference and array from Java is checked first (ObjectStorageHandles.h).
// Each holds the storage form's call lock for its whole call, and every
// array access runs inside a guard: in the file-backed form a read may fail
// to map its page, and a write may find the disk full.

#include <jni.h>

#include <algorithm>
#include <vector>

#include "foundation/JNIHelpers.h"
#include "frontend/BigIntArray32.h"
#include "frontend/ObjectStorageHandles.h"

using heapnatives::checkedStorage;
using heapnatives::checkIndex;
using heapnatives::checkNotNegative;
using heapnatives::checkReference;
using heapnatives::guardAccess;
using heapnatives::guardStorage;
using heapnatives::StorageCallLock;
using heapnatives::StorageUse;

namespace {

// The storage and a valid index, or null with the exception thrown.
ObjectStorage* storageAt(JNIEnv* env, const StorageUse& use, jint index) {
  // A null use already has its exception from checkedStorage, so only the index check can add one
  // here.
  if (use == nullptr || !checkIndex(env, *use.get(), "index", index)) return nullptr;
  return use.get();
}

// A run of count more reference slots fits into the int-numbered slot array.
bool checkReservation(JNIEnv* env, ObjectStorage& storage, const char* name, int64_t count) {
  if (!checkNotNegative(env, name, count)) return false;
  // The count is compared with INT32_MAX before the narrowing cast, so a run of 2^31 slots cannot
  // wrap to a negative int. canReserve then tests it against the slots still free after the next
  // free slot.
  if (count <= INT32_MAX && storage.refTable().canReserve(static_cast<int>(count))) return true;
  // The message carries the count, clamped to INT32_MAX, and the current next free slot.
  throwException(env, "slots < 2147483648", static_cast<int>(std::min<int64_t>(count, INT32_MAX)),
                 storage.refTable().getNextFreeSlot());
  return false;
}

bool checkSlot(JNIEnv* env, const ObjectStorage& storage, jint index, jint slot) {
  if (!checkNotNegative(env, "slot", slot)) return false;
  // The object's run length from its start/count pair. With a count of 3, slots 0 to 2 are
  // accepted and slot 3 is refused.
  int count = storage.refTable().getRefCount(index);
  if (slot < count) return true;
  throwException(env, "slot < refCount", slot, count);
  return false;
}

// Values a bulk load would store that break what the walks rely on:
// references and dominators name objects, runs lie within the int range.
bool checkChunk(JNIEnv* env, const ObjectStorage& storage, ObjectStorage::ArrayKind kind, const int* values,
                jint from, jint to) {
  // Only these kinds are tested element by element. The other columns hold sizes, positions and
  // similar values that the walks do not follow.
  if (kind == ObjectStorage::kRefSlots || kind == ObjectStorage::kDominators) {
    for (jint k = from; k < to; k++) {
      if (!checkReference(env, storage, kind == ObjectStorage::kRefSlots ? "ref" : "dominator", values[k - from])) {
        return false;
      }
    }
  } else if (kind == ObjectStorage::kStartsCounts) {
    const ObjectStorage::Fixed& sc = storage.refTable().startsCounts();
    // Pairs are tested whole even when the chunk cuts one. If from = 5 and to = 8, the first pair
    // is at 4: its start comes from the stored sc.get(4) and its count from values[0]. The next
    // pair takes values[1] and values[2].
    for (jint k = from & ~1; k < to; k += 2) {
      int64_t start = k >= from ? values[k - from] : sc.get(k);
      int64_t count = k + 1 < to ? values[k + 1 - from] : sc.get(k + 1);
      if (!checkNotNegative(env, "start", start) || !checkNotNegative(env, "count", count)) return false;
      // The sum is taken in int64_t, so every slot of the run, up to start + count - 1, stays an
      // int.
      if (start + count > INT32_MAX) {
        throwException(env, "start + count <= 2147483647", static_cast<int>(start), static_cast<int>(count));
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_corvane_Natives_osNcreate(JNIEnv* env, jclass, jint objectCount,
                                                           jboolean withWorkspace, jstring tempDir) {
  StorageCallLock lock;
  // The create natives take the lock before any check, so they are serialised through the whole
  // call.
  if (objectCount < 1) {
    throwException(env, "objectCount > 0", objectCount, 0);
    return 0;
  }
  // Index objectCount + 1 must still be an int: it stands for "no vertex"
  // in the dominator computation.
  if (objectCount > INT32_MAX - 2) {
    throwException(env, "objectCount < 2147483646", objectCount, 0);
    return 0;
  }
  // Set before the storage is made, so a file-backed form creates its backing files there. A null
  // tempDir leaves the directory that is already set.
  if (tempDir != nullptr) BigIntArray32::setTempDirectory(createUTFKStringFromJString(env, tempDir));
  return guardStorage(env, jlong(0), [&]() -> jlong {
    // If the constructor throws, no handle is added. bad_alloc yields 0 with no exception pending,
    // and disk failures yield 0 with their Java exception.
    return heapnatives::storages().add(new ObjectStorage(objectCount, withWorkspace == JNI_TRUE));
  });
}

JNIEXPORT void JNICALL Java_com_corvane_Natives_osNdelete(JNIEnv* env, jclass, jlong handle) {
  // Deleting handle 0 does nothing and throws nothing, and it returns before the lock is taken.
  if (handle == 0) return;
  StorageCallLock lock;
  // checkedStorage is called only for its exception, "Unknown object storage: <handle>". Its empty
  // use is dropped.
  if (!heapnatives::storages().remove(handle)) checkedStorage(env, handle);
}

JNIEXPORT void JNICALL Java_com_corvane_Natives_osNunmapImpl(JNIEnv* env, jclass, jlong handle) {
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  // The ref table is reached through the pinned use, so the storage cannot be removed while it is
  // unmapped.
  if (use != nullptr) use->refTable().unmapRefTable("FROM NATIVE");
}

JNIEXPORT jlong JNICALL Java_com_corvane_Natives_getIndexFileFullLength(JNIEnv*, jclass) {
  // No call lock and no handle: a single atomic load of a process-wide value.
  return ourIndexFileFullLength.load();
}

JNIEXPORT jboolean JNICALL Java_com_corvane_Natives_osNcreateClassImpl(JNIEnv* env, jclass, jlong handle, jint index,
                                                                       jint generation, jint size, jint refCount) {
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  ObjectStorage* s = storageAt(env, use, index);
  // The result is false for an unknown handle, where the exception is pending. A rejected index
  // returns true with its exception pending.
  if (s == nullptr) return use != nullptr;
  // A rejected reservation also returns JNI_TRUE with its exception thrown. JNI_FALSE comes from
  // guardStorage only when createClass fails to allocate.
  if (!checkReservation(env, *s, "refCount", refCount)) return JNI_TRUE;
  return guardStorage(env, JNI_FALSE, [&]() -> jboolean {
    s->createClass(index, generation, size, refCount);
    return JNI_TRUE;
  });
}

JNIEXPORT jboolean JNICALL Java_com_corvane_Natives_osNcreateObjectImpl(JNIEnv* env, jclass, jlong handle,
                                                                        jint index, jint classIndex,
                                                                        jint generation, jint size,
                                                                        jint fieldRefCount) {
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  ObjectStorage* s = storageAt(env, use, index);
  if (s == nullptr) return use != nullptr;
  if (!checkReference(env, *s, "classIndex", classIndex) ||
      !checkReservation(env, *s, "fieldRefCount", int64_t(fieldRefCount) + 1)) {
    return JNI_TRUE;
  }
  return guardStorage(env, JNI_FALSE, [&]() -> jboolean {
    s->createObject(index, classIndex, generation, size, fieldRefCount);
    return JNI_TRUE;
  });
}

JNIEXPORT jboolean JNICALL Java_com_corvane_Natives_osNcreateObjectArrayImpl(JNIEnv* env, jclass, jlong handle,
                                                                             jint index, jint classIndex,
                                                                             jint generation, jint size,
                                                                             jint length) {
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  ObjectStorage* s = storageAt(env, use, index);
  if (s == nullptr) return use != nullptr;
  if (!checkReference(env, *s, "classIndex", classIndex) || !checkNotNegative(env, "length", length) ||
      !checkReservation(env, *s, "length", int64_t(length) + 1)) {
    return JNI_TRUE;
  }
  return guardStorage(env, JNI_FALSE, [&]() -> jboolean {
    s->createObjectArray(index, classIndex, generation, size, length);
    return JNI_TRUE;
  });
}

JNIEXPORT jboolean JNICALL Java_com_corvane_Natives_osNcreatePrimArrayImpl(JNIEnv* env, jclass, jlong handle,
                                                                           jint index, jint classIndex, jint length,
                                                                           jint size, jint generation) {
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  ObjectStorage* s = storageAt(env, use, index);
  if (s == nullptr) return use != nullptr;
  // A primitive array is checked for a run of exactly one slot. Its length and size are not
  // checked here.
  if (!checkReference(env, *s, "classIndex", classIndex) || !checkReservation(env, *s, "refCount", 1)) {
    return JNI_TRUE;
  }
  return guardStorage(env, JNI_FALSE, [&]() -> jboolean {
    s->createPrimArray(index, classIndex, length, size, generation);
    return JNI_TRUE;
  });
}

// Per-object columns (type: the Java type; access: the storage's getInt,
// getLong, setInt or setLong). Paged getters never allocate, file-backed
// ones map a page; setters allocate or grow on first write. A failure is
// "os::oome" (or "os::low-disk-space").
#define CVP_GETTER(method, kind, type, access)                                                          \
  JNIEXPORT type JNICALL Java_com_corvane_Natives_##method(JNIEnv* env, jclass, jlong handle, jint index) { \
    StorageCallLock lock;                                                                               \
    StorageUse use = checkedStorage(env, handle);                                                       \
    ObjectStorage* s = storageAt(env, use, index);                                                      \
    if (s == nullptr) return 0;                                                                         \
    return guardAccess(env, type(0), [&]() -> type { return s->access(ObjectStorage::kind, index); });  \
  }
// Setters return void, so a failure shows only as the Java exception; guardAccess's false is
// dropped.
#define CVP_SETTER(method, kind, type, access)                                                          \
  JNIEXPORT void JNICALL Java_com_corvane_Natives_##method(JNIEnv* env, jclass, jlong handle, jint index, \
                                                           type value) {                                \
    StorageCallLock lock;                                                                               \
    StorageUse use = checkedStorage(env, handle);                                                       \
    ObjectStorage* s = storageAt(env, use, index);                                                      \
    if (s == nullptr) return;                                                                           \
    guardAccess(env, false, [&]() {                                                                     \
      s->access(ObjectStorage::kind, index, value);                                                     \
      return true;                                                                                      \
    });                                                                                                 \
  }
// Narrow kinds go through getInt and setInt. The wide kinds (retained size, meta position,
// primitive data position) go through getLong and setLong.
#define CVP_INT_GETTER(method, kind) CVP_GETTER(method, kind, jint, getInt)
#define CVP_LONG_GETTER(method, kind) CVP_GETTER(method, kind, jlong, getLong)
#define CVP_INT_SETTER(method, kind) CVP_SETTER(method, kind, jint, setInt)
#define CVP_LONG_SETTER(method, kind) CVP_SETTER(method, kind, jlong, setLong)

// Generation, meta length, allocator frame and thread, array length and dominator have getters
// only here. They are written by the create natives, the paired setters below or osNreadArrayImpl.
CVP_INT_GETTER(osNgetGenerationImpl, kGenerations)
CVP_INT_GETTER(osNgetSizeImpl, kShallowSizes)
CVP_INT_SETTER(osNsetSizeImpl, kShallowSizes)
CVP_LONG_GETTER(osNgetRetainedSizeImpl, kRetainedSizes)
CVP_LONG_SETTER(osNsetRetainedSizeImpl, kRetainedSizes)
CVP_LONG_GETTER(osNgetMetaPositionImpl, kMetaPositions)
CVP_LONG_GETTER(osNgetPrimitiveDataPositionImpl, kPrimitiveDataPositions)
CVP_LONG_SETTER(osNsetPrimitiveDataPositionImpl, kPrimitiveDataPositions)
CVP_INT_GETTER(osNgetOIDHighPartImpl, kOIDHighParts)
CVP_INT_SETTER(osNsetOIDHighPartImpl, kOIDHighParts)
CVP_INT_GETTER(osNgetMetaLengthImpl, kMetaLengths)
CVP_INT_GETTER(osNgetAllocatorFrameImpl, kAllocatorFrames)
CVP_INT_GETTER(osNgetAllocatorTRNImpl, kAllocatorTRNs)
CVP_INT_GETTER(osNgetArrayLengthImpl, kArrayLengths)
CVP_INT_GETTER(osNgetDominatorImpl, kDominators)

#undef CVP_INT_GETTER
#undef CVP_LONG_GETTER
#undef CVP_INT_SETTER
#undef CVP_LONG_SETTER
#undef CVP_GETTER
#undef CVP_SETTER

JNIEXPORT void JNICALL Java_com_corvane_Natives_osNsetAllocatorImpl(JNIEnv* env, jclass, jlong handle, jint index,
                                                                    jint frame, jint threadRunningNumber) {
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  ObjectStorage* s = storageAt(env, use, index);
  if (s == nullptr) return;
  // The two columns are written in order. If the frame write throws, the thread number is not
  // written.
  guardAccess(env, false, [&]() {
    s->setInt(ObjectStorage::kAllocatorFrames, index, frame);
    s->setInt(ObjectStorage::kAllocatorTRNs, index, threadRunningNumber);
    return true;
  });
}

JNIEXPORT void JNICALL Java_com_corvane_Natives_osNsetMetaImpl(JNIEnv* env, jclass, jlong handle, jint index,
                                                               jlong position, jint length) {
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  ObjectStorage* s = storageAt(env, use, index);
  if (s == nullptr) return;
  // The 64-bit position is written before the length. A failure in the first write leaves the
  // length unchanged.
  guardAccess(env, false, [&]() {
    s->setLong(ObjectStorage::kMetaPositions, index, position);
    s->setInt(ObjectStorage::kMetaLengths, index, length);
    return true;
  });
}

JNIEXPORT jint JNICALL Java_com_corvane_Natives_osNgetRefCountImpl(JNIEnv* env, jclass, jlong handle, jint index) {
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  ObjectStorage* s = storageAt(env, use, index);
  if (s == nullptr) return 0;
  // Reads the count half of the object's pair in the start/count array. In the file-backed form
  // this may map a page, hence the guard.
  return guardAccess(env, jint(0), [&]() -> jint { return s->refTable().getRefCount(index); });
}

JNIEXPORT void JNICALL Java_com_corvane_Natives_osNsetRefImpl(JNIEnv* env, jclass, jlong handle, jint index,
                                                              jint value, jint slot) {
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  ObjectStorage* s = storageAt(env, use, index);
  if (s == nullptr) return;
  guardAccess(env, false, [&]() {
    // The slot check reads the ref table, so it runs inside the guard in case a page cannot be
    // mapped. On rejection the exception is pending and the false is dropped.
    if (!checkSlot(env, *s, index, slot) || !checkReference(env, *s, "value", value)) return false;
    s->refTable().setRef(index, value, slot);
    return true;
  });
}

JNIEXPORT jint JNICALL Java_com_corvane_Natives_osNgetRefImpl(JNIEnv* env, jclass, jlong handle, jint index,
                                                              jint slot) {
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  ObjectStorage* s = storageAt(env, use, index);
  if (s == nullptr) return 0;
  return guardAccess(env, jint(0), [&]() -> jint {
    // A rejected slot returns 0, which looks like a null reference, so Java can tell the two apart
    // only by the pending exception.
    return checkSlot(env, *s, index, slot) ? s->refTable().getRef(index, slot) : 0;
  });
}

JNIEXPORT jboolean JNICALL Java_com_corvane_Natives_osNreadArrayImpl(JNIEnv* env, jclass, jlong handle, jint kind,
                                                                     jintArray chunk, jint from, jint to) {
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  if (use == nullptr) return JNI_FALSE;
  ObjectStorage& s = *use.get();
  // A negative kind becomes a large unsigned value, so one comparison refuses both ends. No
  // exception is thrown for it.
  if (static_cast<unsigned>(kind) >= ObjectStorage::kArrayKindCount) return JNI_FALSE;
  auto arrayKind = static_cast<ObjectStorage::ArrayKind>(kind);
  if (!heapnatives::checkNotNull(env, chunk, "chunk") || !checkNotNegative(env, "from", from)) return JNI_FALSE;
  if (to < from) {
    throwException(env, "from <= to", from, to);
    return JNI_FALSE;
  }
  jsize length = env->GetArrayLength(chunk);
  // The chunk is relative: element k of the array is at chunk index k - from. For example, from =
  // 100 and to = 150 need a chunk of at least 50 ints.
  if (int64_t(to) - from > length) {
    throwException(env, "to - from <= chunk.length", to - from, length);
    return JNI_FALSE;
  }
  // A page record of a paged column runs to its page's end, past the last
  // object: elements there name no object and are dropped.
  int64_t bound = s.getElementBound(arrayKind);
  return guardStorage(env, JNI_FALSE, [&]() -> jboolean {
    std::vector<int> values(static_cast<size_t>(to - from));
    if (to > from) env->GetIntArrayRegion(chunk, 0, to - from, reinterpret_cast<jint*>(values.data()));
    // The ints are copied out of the Java array before any storage write, so no Java array stays
    // pinned during the writes.
    if (env->ExceptionCheck()) return JNI_FALSE;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // Snapshot files store ints little-endian; swap them on this host.
    for (int& v : values) v = static_cast<int>(__builtin_bswap32(static_cast<uint32_t>(v)));
#endif
    // Elements at or past the bound are dropped. With bound 10, from = 12 and to = 16, storedTo is
    // 10. checkChunk then gets the empty range 10 to 10, and neither write loop runs.
    jint storedTo = static_cast<jint>(std::min<int64_t>(to, bound));
    // Every element is checked before any is written, so a rejected chunk changes nothing in the
    // storage.
    if (!checkChunk(env, s, arrayKind, values.data(), std::min(from, storedTo), storedTo)) return JNI_FALSE;
    if (arrayKind == ObjectStorage::kStartsCounts) {
      // Written directly: a run loaded here must also move the next free
      // slot past it, or a later reservation would overlap it.
      ObjectStorage::Fixed& sc = s.refTable().startsCounts();
      // Start/count pairs are written one element at a time, defaults included, because 0 is a
      // real start or count.
      for (jint k = from; k < storedTo; k++) sc.set(k, values[k - from]);
      int64_t end = s.refTable().getNextFreeSlot();
      // Only pairs touched by this chunk are measured, and end starts from the current next free
      // slot, so that slot never moves back. For example, pairs (0, 3) and (3, 5) give an end of
      // 8.
      for (jint k = from & ~1; k < storedTo; k += 2) end = std::max<int64_t>(end, int64_t(sc.get(k)) + sc.get(k + 1));
      // checkChunk limited each start + count to INT32_MAX, so the narrowing cast keeps the value.
      s.refTable().setNextFreeSlot(static_cast<int>(end));
      return JNI_TRUE;
    }
    // Values equal to the default are skipped, so a mostly-default column
    // stays mostly unallocated.
    ObjectStorage::Column& array = arrayKind == ObjectStorage::kRefSlots ? s.refTable().refs() : s.column(arrayKind);
    int defaultValue = array.getDefaultValue();
    for (jint k = from; k < storedTo; k++) {
      // In the file-backed form an unwritten element already holds the default, and in the paged
      // form the skip spares page allocation, so skipping gives the same reads.
      if (values[k - from] != defaultValue) array.set(k, values[k - from]);
    }
    return JNI_TRUE;
  });
}

}  // extern "C"
