#include "engines/Monitors.h"

#include "database/DB.h"
#include "database/MonitorIndex.h"
#include "engines/ClassNameTags.h"
#include "engines/KFrameStorage.h"
#include "engines/ThreadInfo.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KMap.h"
#include "foundation/PlatformServices.h"

int64_t Monitors::ourMonitorRecordingStartNs = 0;
int64_t Monitors::ourMonitorRecordingLastNs = 0;

namespace {

constexpr int kMapCapacity = 1024;

struct OwnerTRNAndTime {
  int ownerTrn = 0;
  int64_t startNs = 0;
};

KImmortal<KMap<int, OwnerTRNAndTime>> ourTRN2OwnerTRNAndTimeCell(kMapCapacity);
KImmortal<ClassNameTags> ourClassNamesCell(&ourJVMTI5);

KMap<int, OwnerTRNAndTime>& ourTRN2OwnerTRNAndTime = ourTRN2OwnerTRNAndTimeCell.myValue;
ClassNameTags& ourClassNames = ourClassNamesCell.myValue;

bool isLivePhase() {
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  return ourJVMTI->GetPhase(&phase) == JVMTI_ERROR_NONE && phase == JVMTI_PHASE_LIVE;
}

int getThreadTRN(jthread thread) {
  ThreadInfo* info = getThreadInfoJVMTI(thread);
  // The thread's rows made when it has none yet (a virtual thread): its
  // TRN names a "thread" row, and its rows fold when it ends.
  return info == nullptr || !info->ensureRows() ? 0 : info->myTRN;
}

// The TRN of the monitor's owner; 0 without an owner, or an owner the agent
// does not know, or when the VM cannot answer.
int getMonitorOwnerTRN(JNIEnv* jni, jobject object) {
  jvmtiMonitorUsage usage;
  if (ourJVMTI->GetObjectMonitorUsage(object, &usage) != JVMTI_ERROR_NONE) {
    return 0;
  }
  KJVMTIMemory<jthread> waiters(usage.waiters);
  KJVMTIMemory<jthread> notifyWaiters(usage.notify_waiters);
  const int trn = usage.owner == nullptr ? 0 : getThreadTRN(usage.owner);
  if (usage.owner != nullptr) jni->DeleteLocalRef(usage.owner);
  for (int i = 0; i < usage.waiter_count; i++) jni->DeleteLocalRef(usage.waiters[i]);
  for (int i = 0; i < usage.notify_waiter_count; i++) jni->DeleteLocalRef(usage.notify_waiters[i]);
  return trn;
}

// The row index (created with time and count 0) of the current thread's
// block on object under ownerTrn; 0 when nothing is recorded.
int getMonitorRecordIndex(JNIEnv* jni, jthread thread, int ownerTrn, jobject object) {
  if ((ourStatus & MONITORS_BIT) == 0) {
    return 0;
  }
  ThreadInfo* info = getThreadInfoJVMTI(thread);
  if (info == nullptr) {
    return 0;
  }
  const int frame = ourFrameStorage.fillCurrentFrameJVMTI(jni, nullptr, !info->myVirtual);
  if (frame <= 0) {
    return 0;
  }
  const int classEntry = ourClassNames.nameOf(jni, object, true);
  if (classEntry == 0) {
    return 0;
  }
  MonitorKey key;
  key.trn = info->myTRN;
  key.ownerTrn = ownerTrn;
  key.classSid = ourClassNames.stringID(classEntry);
  key.frame = frame;
  return ourDB->monitorIndex->getIndex(key);
}

// Both ends of a block are stamped as the event arrives: the lock, the owner
// query (a VM operation) and the stack walk that follow can take
// milliseconds on a busy machine, and that time belongs to the block.
void blockBegins(JNIEnv* jni, jthread thread, jobject object, bool waiting) {
  if (!isLivePhase()) {
    return;
  }
  const int64_t startNs = getTimeNs();
  LockHolder holder(&ourLock, LOCK_PLACE);
  // A thread the agent does not know records nothing; asking the VM for the
  // owner first would cost a safepoint for nothing.
  const int trn = getThreadTRN(thread);
  if (trn == 0) {
    return;
  }
  const int ownerTrn = waiting ? trn : getMonitorOwnerTRN(jni, object);
  if (ownerTrn == 0) {
    return;
  }
  if (getMonitorRecordIndex(jni, thread, ownerTrn, object) == 0) {
    return;
  }
  OwnerTRNAndTime entry;
  entry.ownerTrn = ownerTrn;
  entry.startNs = startNs;
  ourTRN2OwnerTRNAndTime.put(trn, entry);
}

void blockEnds(JNIEnv* jni, jthread thread, jobject object) {
  if (!isLivePhase()) {
    return;
  }
  const int64_t endNs = getTimeNs();
  LockHolder holder(&ourLock, LOCK_PLACE);
  const int trn = getThreadTRN(thread);
  if (trn == 0) {
    return;
  }
  OwnerTRNAndTime* entry = ourTRN2OwnerTRNAndTime.getPtr(trn);
  if (entry == nullptr || entry->startNs == 0) {
    return;
  }
  const OwnerTRNAndTime began = *entry;
  *entry = OwnerTRNAndTime();
  const int index = getMonitorRecordIndex(jni, thread, began.ownerTrn, object);
  if (index == 0) {
    return;
  }
  MonitorRecord* record = ourDB->monitorTable->getRecord(index);
  const int64_t elapsed = endNs - began.startNs;
  record->time += elapsed > 0 ? elapsed : 0;
  record->count++;
  record->stamp = ourDB->myCurrentStamp;
}

}  // namespace

void JNICALL monitorContendedEnter(jvmtiEnv*, JNIEnv* jni, jthread thread, jobject object) {
  blockBegins(jni, thread, object, false);
}

void JNICALL monitorContendedEntered(jvmtiEnv*, JNIEnv* jni, jthread thread, jobject object) {
  blockEnds(jni, thread, object);
}

void JNICALL monitorWait(jvmtiEnv*, JNIEnv* jni, jthread thread, jobject object, jlong) {
  blockBegins(jni, thread, object, true);
}

void JNICALL monitorWaited(jvmtiEnv*, JNIEnv* jni, jthread thread, jobject object, jboolean) {
  blockEnds(jni, thread, object);
}

void Monitors::threadEnded(int trn) {
  // An ended thread blocks no more, and its TRN is never handed out again:
  // without this, the map would keep an entry per thread that ever blocked.
  (void)ourTRN2OwnerTRNAndTime.remove(trn);
}

void Monitors::clearMonitorData() {
  ourDB->monitorIndex->clear();
  ourTRN2OwnerTRNAndTime.clear();
  ourClassNames.clear();
  ourDB->monitorTable->clearTable();
  ourDB->tableGenerationTable->getRecord(MONITOR_TABLE_ID)->stamp = ourDB->myCurrentStamp;
}

int Monitors::getBlockEntryCount() {
  return ourTRN2OwnerTRNAndTime.size();
}
