// The front end's natives over the database's indexes and its call tree:
// the thread-frame index (lookup and rebuild), the J2EE index rebuild, and
// marking the frames of a method.
//
// Thread contract: as every dbN native, on the caller's thread holding its
// database through the handle registry (one native per database at a time).
// dbNfillFramesByMethodImpl holds the Java array in a critical region: no JNI
// call and no exception may happen inside it, so it only reads the frame
// table there.

#include <jni.h>

#include <cstdint>

#include "database/DB.h"
#include "database/J2EEIndex.h"
#include "database/ThreadFrameIndex.h"
#include "foundation/JNIHelpers.h"
#include "frontend/DBNativeChecks.h"

using namespace dbnatives;

namespace {

// The elements of an int array held with GetPrimitiveArrayCritical, released
// with mode 0 (copied back) at the end of the scope.
class CriticalIntArray {
 public:
  CriticalIntArray(JNIEnv* env, jintArray array)
      : myEnv(env), myArray(array), myElements(static_cast<jint*>(env->GetPrimitiveArrayCritical(array, nullptr))) {}
  ~CriticalIntArray() {
    if (myElements != nullptr) myEnv->ReleasePrimitiveArrayCritical(myArray, myElements, 0);
  }
  CriticalIntArray(const CriticalIntArray&) = delete;
  CriticalIntArray& operator=(const CriticalIntArray&) = delete;

  // Null when the VM could not provide them (an exception is then pending).
  jint* get() const { return myElements; }

 private:
  JNIEnv* myEnv;
  jintArray myArray;
  jint* myElements;
};

}  // namespace

// ---- Thread-frame index

extern "C" JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetTFIImpl(JNIEnv* env, jobject, jlong handle,
                                                                         jint indexForTFI, jint frame,
                                                                         jboolean create) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr || !checkIndexForTFI(env, indexForTFI) || !checkFrame(env, frame)) return 0;
  int tfi = guardAllocation(env, 0, [&] { return db->threadFrameIndex->getTFI(indexForTFI, frame, create == JNI_TRUE); });
  // A table whose rows reach the largest id leaves no TFI to create.
  if (tfi < 0 && create == JNI_TRUE && !env->ExceptionCheck()) {
    throwException(env, "Thread-frame ids exhausted");
    return 0;
  }
  return tfi;
}

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNfillThreadFrameIndexImpl(JNIEnv* env, jobject,
                                                                                       jlong handle) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr) return;
  int leftOut = guardAllocation(env, 0, [&] { return db->threadFrameIndex->fillIndexFromTable(); });
  // Rows written through the field natives may hold numbers that no thread
  // or frame can have; the index leaves them out, and the front end learns
  // that the table it read is damaged.
  if (leftOut > 0) throwException(env, "rowsLeftOut == 0", leftOut, 0);
}

// ---- J2EE index

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNfillJ2EEIndexImpl(JNIEnv* env, jobject, jlong handle) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr) return;
  // Any four values of a row make a valid key, so a damaged table cannot
  // break the rebuild.
  guardAllocation(env, [&] { db->j2eeIndex->fillIndexFromTable(); });
}

// ---- Call tree

extern "C" JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNfillFramesByMethodImpl(JNIEnv* env, jobject, jlong handle,
                                                                                     jint method, jintArray bits,
                                                                                     jint from, jint to) {
  DatabaseUse db = checkedDatabase(env, handle);
  if (db == nullptr) return;
  if (bits == nullptr) {
    throwException(env, "bits != null", 0, 0);
    return;
  }
  if (!checkNotNegative(env, "from", from)) return;
  if (from > to) return;
  // Bits are indexed by the absolute frame id.
  jint length = env->GetArrayLength(bits);
  if (to / 32 >= length) {
    throwException(env, "to / 32 < bits.length", to, length);
    return;
  }
  guardAllocation(env, [&] {
    CriticalIntArray elements(env, bits);
    jint* words = elements.get();
    if (words == nullptr) return;
    DBTable<FrameRecord>* frames = db->frameTable;
    // Frames beyond the table read as the default record without growing
    // it: the answer is the same, and a wide range cannot make the call
    // tree allocate up to "to".
    const int capacity = frames->getCapacity();
    const bool defaultMatches = FrameRecord().method == method;
    for (int64_t f = from; f <= to; f++) {
      bool matches = f < capacity ? frames->getRecord(static_cast<int>(f))->method == method : defaultMatches;
      if (matches) words[f >> 5] |= static_cast<jint>(1u << (f & 31));
    }
  });
}
