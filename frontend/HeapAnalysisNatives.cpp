// Heap-analysis natives of com.corvane.Natives: back references, dominators
// and retained sizes (osNcomputeBRTImpl,
// osNcomputeDominatorsAndRetainedSizesImpl), reachability and retained sets
// (f, s1, f0) and the object-id processor.
//
// Java arrays are copied in and out (GetIntArrayRegion / SetIntArrayRegion)
// instead of pinned: these calls run for seconds to minutes on large heaps,
// a pinned array would hold up the VM's garbage collection that long, and
// the exceptions they raise are JNI calls that must not happen inside a
// critical region.
//
// The storage natives hold the storage form's call lock for their whole
// call; the object-id processor keeps no storage arrays and needs none.

#include <jni.h>

#include <vector>

#include "foundation/JNIHelpers.h"
#include "foundation/Logger.h"
#include "frontend/Dominators.h"
#include "frontend/ObjectStorageHandles.h"
#include "frontend/Reachability.h"

using heapnatives::bitWords;
using heapnatives::checkedProcessor;
using heapnatives::checkedStorage;
using heapnatives::checkIndex;
using heapnatives::checkNotNegative;
using heapnatives::copyBits;
using heapnatives::copyIntArray;
using heapnatives::guardStorage;
using heapnatives::ProcessorUse;
using heapnatives::StorageCallLock;
using heapnatives::StorageUse;

using HeapReachability = Reachability<HeapStorageForm>;

namespace {

// The check stops at the first object that checkIndex refuses and leaves the report to it. A count
// of 0 passes.
bool checkObjects(JNIEnv* env, const ObjectStorage& storage, const char* name, const int* objects, int64_t count) {
  for (int64_t i = 0; i < count; i++) {
    if (!checkIndex(env, storage, name, objects[i])) return false;
  }
  return true;
}

// Copies bits.size() words from index 0. Returns false when SetIntArrayRegion left an exception
// pending, which reaches the Java caller on return.
bool copyBack(JNIEnv* env, jintArray array, const std::vector<uint32_t>& bits) {
  env->SetIntArrayRegion(array, 0, static_cast<jsize>(bits.size()), reinterpret_cast<const jint*>(bits.data()));
  return env->ExceptionCheck() == JNI_FALSE;
}

}  // namespace

extern "C" {

// Refuses a storage that already has a table and checks counters. It then copies the inclusion
// bits, verifies the reference runs and builds the table. JNI_TRUE means the table now exists.
JNIEXPORT jboolean JNICALL Java_com_corvane_Natives_osNcomputeBRTImpl(JNIEnv* env, jclass, jlong handle,
                                                                      jintArray includeBits, jintArray counters) {
  // The lock is declared before use, so it is released after the use has let go of the storage's
  // own lock.
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  if (use == nullptr) return JNI_FALSE;
  ObjectStorage& s = *use.get();
  // A second build is refused. The message states the condition that failed.
  if (s.getBackRefTable() != nullptr) {
    throwException(env, "myBackRefTable == null");
    return JNI_FALSE;
  }
  // The counts are kept in the table being built, so the caller's scratch
  // array is only checked, never written (it stays all 0 as promised).
  if (!heapnatives::checkNotNull(env, counters, "counters")) return JNI_FALSE;
  if (env->GetArrayLength(counters) < s.getObjectCount()) {
    throwException(env, "counters.length >= myObjectCount", env->GetArrayLength(counters), s.getObjectCount());
    return JNI_FALSE;
  }
  // computeBackReferences can throw std::bad_alloc, and JNI_FALSE is the other result guardStorage
  // may give back. Per Dominators.h, a failed build leaves no table, so the check above lets a
  // later call try again.
  return guardStorage(env, JNI_FALSE, [&]() -> jboolean {
    std::vector<uint32_t> include;
    // The bits are copied into local memory, so the build never reads the Java array.
    if (!copyBits(env, includeBits, "includeBits", bitWords(s), include)) return JNI_FALSE;
    // Bulk loads take runs as given; the table built here has one slot per
    // forward slot, counted in ints, which disjoint runs guarantee.
    int object = 0;
    int slot = 0;
    // findOverlap names the first object and slot whose run overlaps another or leaves the slot
    // range. Both values go into the exception text.
    if (s.refTable().findOverlap(&object, &slot)) {
      throwException(env, "reference runs are disjoint and within the slots", object, slot);
      return JNI_FALSE;
    }
    computeBackReferences(s, include.data());
    return JNI_TRUE;
  });
}

// Needs both the workspace and the back-reference table. The dominators, then the retained sizes,
// are computed in one call, and the workspace is freed along the way.
JNIEXPORT jboolean JNICALL Java_com_corvane_Natives_osNcomputeDominatorsAndRetainedSizesImpl(
    JNIEnv* env, jclass, jlong handle, jintArray roots, jintArray includeBits) {
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  if (use == nullptr) return JNI_FALSE;
  ObjectStorage& s = *use.get();
  if (!s.hasWorkspace()) {
    // Never made with one, or used up by an earlier run.
    throwException(env, "withWorkspace");
    return JNI_FALSE;
  }
  // computeDominators consumes the table, so osNcomputeBRTImpl must have run first.
  if (s.getBackRefTable() == nullptr) {
    throwException(env, "myBackRefTable != null");
    return JNI_FALSE;
  }
  return guardStorage(env, JNI_FALSE, [&]() -> jboolean {
    // The "dc: n" lines mark progress through the stages in the log.
    Logger::message("dc: 0");
    std::vector<int> rootList;
    std::vector<uint32_t> include;
    // The checks short-circuit, so a failed copy or a root outside the storage stops the call
    // before anything is computed. computeDominators requires valid roots.
    if (!copyIntArray(env, roots, "roots", -1, rootList) ||
        !copyBits(env, includeBits, "includeBits", bitWords(s), include) ||
        !checkObjects(env, s, "root", rootList.data(), static_cast<int64_t>(rootList.size()))) {
      return JNI_FALSE;
    }
    Logger::message(KString("dc: 1: oc=") + s.getObjectCount() + " rc=" + static_cast<int>(rootList.size()));
    s.liftPageLimits();
    computeDominators(s, rootList.data(), static_cast<int>(rootList.size()), include.data());
    Logger::message("dc: 2");
    // Bucket slots are freed as soon as computeDominators is done with them, before
    // calculateRetainedSizes allocates its own counts and stack.
    s.freeBucketSlots();
    // This must follow computeDominators: it reads column "i" and nothing else to find each
    // object's dominator.
    s.calculateRetainedSizes();
    Logger::message("dc: 3");
    s.freeMarkBits();
    return JNI_TRUE;
  });
}

// Marks in bitField every object reachable from the listed objects. All inputs are checked before
// any marking, and the bits are copied back even when marking stops early.
JNIEXPORT jboolean JNICALL Java_com_corvane_Natives_f(JNIEnv* env, jclass, jlong handle, jintArray objects,
                                                      jintArray bitField) {
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  if (use == nullptr) return JNI_FALSE;
  const ObjectStorage& s = *use.get();
  std::vector<int> list;
  std::vector<uint32_t> bits;
  bool ok = guardStorage(env, false, [&]() {
    return copyIntArray(env, objects, "objects", -1, list) && copyBits(env, bitField, "bitField", bitWords(s), bits) &&
           checkObjects(env, s, "object", list.data(), static_cast<int64_t>(list.size()));
  });
  if (!ok) return JNI_FALSE;
  bool complete = guardStorage(env, false, [&]() {
    // One Reachability object serves every listed object.
    HeapReachability reach(s);
    for (int object : list) {
      // An object already set, whether on entry or by an earlier object's marking, is not searched
      // again.
      if (!isBitSet(bits.data(), object)) reach.markReachable(object, bits.data());
    }
    return true;
  });
  // Marks made before a failure stay: the caller's set holds them too.
  return copyBack(env, bitField, bits) && complete ? JNI_TRUE : JNI_FALSE;
}

// Sums the shallow sizes of the objects whose bit is set. The result is 0 on failure too, the same
// value as for an empty set.
JNIEXPORT jlong JNICALL Java_com_corvane_Natives_s1(JNIEnv* env, jclass, jlong handle, jintArray bitField) {
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  if (use == nullptr) return 0;
  const ObjectStorage& s = *use.get();
  return guardStorage(env, jlong(0), [&]() -> jlong {
    std::vector<uint32_t> bits;
    if (!copyBits(env, bitField, "bitField", bitWords(s), bits)) return 0;
    return HeapReachability(s).sumShallowSizes(bits.data());
  });
}

// The set comes either as bits or as the list slice [from, to). Result and filter share one word
// count, and so do setBits when given. The result bits are copied back even if the computation
// stops early.
JNIEXPORT jboolean JNICALL Java_com_corvane_Natives_f0(JNIEnv* env, jclass, jlong handle, jintArray setBits,
                                                       jintArray setList, jint from, jint to, jintArray roots,
                                                       jintArray filterBits, jintArray result) {
  StorageCallLock lock;
  StorageUse use = checkedStorage(env, handle);
  if (use == nullptr) return JNI_FALSE;
  const ObjectStorage& s = *use.get();
  if (setBits == nullptr && setList == nullptr) {
    throwException(env, "setBits != null || setList != null");
    return JNI_FALSE;
  }
  std::vector<uint32_t> resultBits, setBitsCopy, filter;
  std::vector<int> list, rootList;
  bool ok = guardStorage(env, false, [&]() {
    // The result array's length fixes the word count that filterBits and setBits must supply.
    if (!copyBits(env, result, "result", bitWords(s), resultBits)) return false;
    int64_t words = static_cast<int64_t>(resultBits.size());
    if (!copyBits(env, filterBits, "filterBits", words, filter) || !copyIntArray(env, roots, "roots", -1, rootList) ||
        !checkObjects(env, s, "root", rootList.data(), static_cast<int64_t>(rootList.size()))) {
      return false;
    }
    // When setBits is given, setList, from and to are never read, and the list stays empty.
    if (setBits != nullptr) return copyBits(env, setBits, "setBits", words, setBitsCopy);
    if (!copyIntArray(env, setList, "setList", -1, list) || !checkNotNegative(env, "from", from)) return false;
    // For example, with a list of 10 entries, from 2 and to 5 pass and objects 2 to 4 are checked.
    // to 11 or to 1 fails.
    if (to < from || to > static_cast<jint>(list.size())) {
      throwException(env, "from <= to <= setList.length", from, to);
      return false;
    }
    // Only the slice is validated, because retainedSet is given only the slice.
    return checkObjects(env, s, "object", list.data() + from, to - from);
  });
  if (!ok) return JNI_FALSE;
  bool complete = guardStorage(env, false, [&]() {
    HeapReachability(s).retainedSet(setBits != nullptr ? setBitsCopy.data() : nullptr, list.data() + from,
                                    setBits != nullptr ? 0 : to - from, rootList.data(),
                                    static_cast<int>(rootList.size()), filter.data(), resultBits.data(),
                                    static_cast<int64_t>(resultBits.size()));
    return true;
  });
  return copyBack(env, result, resultBits) && complete ? JNI_TRUE : JNI_FALSE;
}

// Object-id processor.

JNIEXPORT jlong JNICALL Java_com_corvane_Natives_createOIDProcessor(JNIEnv* env, jclass, jboolean wide,
                                                                    jint capacity) {
  // Capacity 0 is allowed, and the processor then takes no ids.
  if (!checkNotNegative(env, "capacity", capacity)) return 0;
  try {
    // Either the constructor or the registry can throw std::bad_alloc. When add throws, it frees
    // the processor, as its header states.
    return heapnatives::processors().add(new OIDProcessor(wide == JNI_TRUE, capacity));
  } catch (const std::bad_alloc&) {
    throwException(env, "db::oome");
    return 0;
  }
}

JNIEXPORT void JNICALL Java_com_corvane_Natives_deleteOIDProcessor(JNIEnv* env, jclass, jlong handle) {
  // Handle 0 is a no-op. Any other handle that removes nothing goes through checkedProcessor,
  // whose result is dropped, so it is treated as a bad handle is in the other processor natives.
  if (handle == 0) return;
  if (!heapnatives::processors().remove(handle)) checkedProcessor(env, handle);
}

JNIEXPORT void JNICALL Java_com_corvane_Natives_processOIDs(JNIEnv* env, jclass, jlong handle, jlongArray oids,
                                                            jint count) {
  ProcessorUse use = checkedProcessor(env, handle);
  if (use == nullptr || !heapnatives::checkNotNull(env, oids, "oids") || !checkNotNegative(env, "count", count)) {
    return;
  }
  jsize length = env->GetArrayLength(oids);
  if (count > length) {
    throwException(env, "count <= oids.length", count, length);
    return;
  }
  OIDProcessor& p = *use.get();
  // The whole count is checked up front, so the block loop below never runs past the processor's
  // capacity.
  if (!p.hasRoomFor(count)) {
    throwException(env, "count <= capacity - appended", count, p.getCapacity() - p.getCount());
    return;
  }
  // In blocks through a buffer on the heap: no pinning, bounded memory.
  constexpr jsize kBlock = 4096;
  try {
    // For example, a count of 10000 makes a 4096-entry buffer, and the blocks are 4096, 4096 and
    // 1808. A count of 0 makes an empty buffer and the loop does not run.
    std::vector<jlong> block(static_cast<size_t>(std::min(count, kBlock)));
    for (jsize done = 0; done < count; done += kBlock) {
      jsize n = std::min(kBlock, count - done);
      env->GetLongArrayRegion(oids, done, n, block.data());
      // If a copy fails, the blocks already appended stay in the processor.
      if (env->ExceptionCheck()) return;
      p.processOIDs(reinterpret_cast<const int64_t*>(block.data()), n);
    }
  } catch (const std::bad_alloc&) {
    throwException(env, "db::oome");
  }
}

JNIEXPORT void JNICALL Java_com_corvane_Natives_convertOIDsToIndices(JNIEnv* env, jclass, jlong handle) {
  ProcessorUse use = checkedProcessor(env, handle);
  // Call this once after all ids are appended and before getIndex, whose binary search needs the
  // ids sorted.
  if (use != nullptr) use->convertOIDsToIndices();
}

JNIEXPORT jint JNICALL Java_com_corvane_Natives_getIndex(JNIEnv* env, jclass, jlong handle, jlong oid) {
  ProcessorUse use = checkedProcessor(env, handle);
  // 0 stands both for a refused handle and for an absent id.
  return use == nullptr ? 0 : use->getIndex(oid);
}

}  // extern "C"
