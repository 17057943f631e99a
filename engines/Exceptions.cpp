#include "engines/Exceptions.h"

#include <jvmti.h>

#include "database/DB.h"
#include "engines/ClassNameTags.h"
#include "engines/KFrameStorage.h"
#include "engines/ThreadInfo.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KAssert.h"
#include "foundation/KImmortal.h"
#include "foundation/KMap.h"
#include "foundation/KVector.h"

namespace {

constexpr int kMapCapacity = 1024;

// A thrown exception waiting for its catch: the class by its name entry,
// not its string id, which the pool could free before the catch.
struct PendingException {
  int classEntry = 0;
  int throwFrame = 0;
};

KImmortal<KMap<ExceptionKey, int>> ourExceptionKey2IndexCell(kMapCapacity);
KImmortal<KMap<int, PendingException>> ourTRN2PendingCell(kMapCapacity);
// Row serial (the tag of the exceptions it counted) -> row index; a merged
// row's serial leads to the row it went into.
KImmortal<KMap<int, int>> ourSerial2IndexCell(kMapCapacity);
// Row index -> its serial, for the live rows.
KImmortal<KMap<int, int>> ourIndex2SerialCell(kMapCapacity);
KImmortal<ClassNameTags> ourClassNamesCell(&ourJVMTI7);

KMap<ExceptionKey, int>& ourExceptionKey2Index = ourExceptionKey2IndexCell.myValue;
KMap<int, PendingException>& ourTRN2Pending = ourTRN2PendingCell.myValue;
KMap<int, int>& ourSerial2Index = ourSerial2IndexCell.myValue;
KMap<int, int>& ourIndex2Serial = ourIndex2SerialCell.myValue;
ClassNameTags& ourClassNames = ourClassNamesCell.myValue;

int ourNextSerial = 1;

bool isLivePhase() {
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  return ourJVMTI->GetPhase(&phase) == JVMTI_ERROR_NONE && phase == JVMTI_PHASE_LIVE;
}

int currentFrame(JNIEnv* jni) {
  return ourFrameStorage.fillCurrentFrameJVMTI(jni, nullptr);
}

// The row of the key, created (with a fresh serial) when missing; -1 when
// the table's ids are exhausted.
int rowOf(const ExceptionKey& key) {
  const int found = ourExceptionKey2Index.get_index(key);
  if (found >= 0) {
    return ourExceptionKey2Index.get(key);
  }
  const int index = ourDB->exceptionTable->getIndexPool().nextIndex();
  if (index < 0) {
    return -1;
  }
  ourExceptionKey2Index.put(key, index);
  const int serial = ourNextSerial++;
  ourSerial2Index.put(serial, index);
  ourIndex2Serial.put(index, serial);
  ExceptionRecord* record = ourDB->exceptionTable->getRecord(index);
  record->trn = key.trn;
  record->throwFrame = key.throwFrame;
  record->catchFrame = key.catchFrame;
  record->classSid = key.classSid;
  record->count = 0;
  return index;
}

void recordException(ThreadInfo* info, int throwFrame, int catchFrame, int classEntry, jobject exception) {
  const int stamp = ourDB->myCurrentStamp;
  jlong tag = 0;
  if (exception != nullptr && ourJVMTI7->GetTag(exception, &tag) != JVMTI_ERROR_NONE) {
    return;
  }
  if (tag > 0 && ourSerial2Index.containsKey(static_cast<int>(tag))) {
    // Counted before: the count moves to the row of this catch, and the
    // exception keeps the frame where it was first thrown.
    ExceptionRecord* earlier = ourDB->exceptionTable->getRecord(ourSerial2Index.get(static_cast<int>(tag)));
    if (earlier->count > 0) earlier->count--;
    earlier->stamp = stamp;
    throwFrame = earlier->throwFrame;
  }
  ExceptionKey key;
  key.trn = info->myTRN;
  key.throwFrame = throwFrame;
  key.catchFrame = catchFrame;
  key.classSid = ourClassNames.stringID(classEntry);
  const int index = rowOf(key);
  if (index < 0) {
    return;
  }
  if (exception != nullptr) {
    (void)ourJVMTI7->SetTag(exception, ourIndex2Serial.get(index));
  }
  ExceptionRecord* record = ourDB->exceptionTable->getRecord(index);
  record->count++;
  record->stamp = stamp;
}

}  // namespace

void Exceptions::handleException(JNIEnv* jni, ThreadInfo* info, jobject exception, bool catchExpected) {
  if (info == nullptr || !isLivePhase()) {
    return;
  }
  const int throwFrame = currentFrame(jni);
  const int classEntry = ourClassNames.nameOf(jni, exception, false);
  if (throwFrame < 0 || classEntry == 0) {
    return;
  }
  if (catchExpected) {
    PendingException pending;
    pending.classEntry = classEntry;
    pending.throwFrame = throwFrame;
    ourTRN2Pending.put(info->myTRN, pending);
    return;
  }
  recordException(info, throwFrame, 0, classEntry, exception);
}

void Exceptions::handleExceptionCatch(JNIEnv* jni, ThreadInfo* info, jobject exception) {
  if (info == nullptr || !isLivePhase()) {
    return;
  }
  PendingException* pending = ourTRN2Pending.getPtr(info->myTRN);
  if (pending == nullptr) {
    return;
  }
  const PendingException taken = *pending;
  ourTRN2Pending.remove(info->myTRN);
  const int catchFrame = currentFrame(jni);
  if (catchFrame < 0) {
    return;
  }
  recordException(info, taken.throwFrame, catchFrame, taken.classEntry, exception);
}

void Exceptions::mergeExceptionUsage(KSet<int>* trnToCleanup) {
  KASSERT_TEXT(trnToCleanup != nullptr, "trnToCleanup");
  KVector<ExceptionKey> keys(10);
  auto it = ourExceptionKey2Index.iterator();
  while (it.hasNext()) {
    const ExceptionKey key = it.next().key;
    if (trnToCleanup->contains(key.trn)) keys.add(key);
  }
  const int stamp = ourDB->myCurrentStamp;
  for (int i = 0; i < keys.size(); i++) {
    const int oldIndex = ourExceptionKey2Index.remove(keys.get(i));
    ExceptionRecord* old = ourDB->exceptionTable->getRecord(oldIndex);
    ExceptionKey key;
    key.trn = ourOldestDeadThreads->myTRN;
    key.throwFrame = old->throwFrame;
    key.catchFrame = old->catchFrame;
    key.classSid = old->classSid;
    const int newIndex = rowOf(key);
    if (newIndex < 0) {
      ourExceptionKey2Index.put(keys.get(i), oldIndex);  // kept as it was
      continue;
    }
    ExceptionRecord* merged = ourDB->exceptionTable->getRecord(newIndex);
    merged->count += old->count;
    merged->stamp = stamp;
    // Exceptions counted in the old row now lead to the merged one.
    const int oldSerial = ourIndex2Serial.remove(oldIndex);
    if (oldSerial > 0) ourSerial2Index.put(oldSerial, newIndex);
    old->trn = 0;
    old->throwFrame = 0;
    old->catchFrame = 0;
    old->classSid = 0;
    old->count = 0;
    old->stamp = -stamp;
    ourDB->exceptionTable->getIndexPool().releaseIndex(oldIndex);
  }
}

void Exceptions::clearExceptions() {
  ourExceptionKey2Index.clear();
  ourTRN2Pending.clear();
  ourSerial2Index.clear();
  ourIndex2Serial.clear();
  // Serials go on counting: exception objects whose tags survive a failed
  // clear must not find a new row.
  ourClassNames.clear();
  ourDB->exceptionTable->clearTable();
  ourDB->tableGenerationTable->getRecord(EXCEPTION_TABLE_ID)->stamp = ourDB->myCurrentStamp;
}
