#include "engines/J2EERecorder.h"

#include "database/DB.h"
#include "database/DBRecords.h"
#include "database/J2EEIndex.h"
#include "engines/KFrameStorage.h"
#include "engines/ThreadInfo.h"
#include "engines/WallTimeCorrector.h"
#include "foundation/Globals.h"
#include "foundation/KAssert.h"

namespace {

// Wall-time methods are charged wall time on their own frames; the callers'
// frames catch up only when corrected, so a call's time would miss the part
// spent in them. Correcting the thread before reading keeps entry and exit
// readings comparable. Under tracing there is nothing to correct: a closed
// call was booked no less than its callees, and the open ones are not to be
// raised (see WallTimeCorrector.h). The thread stays marked for the pass of
// the next snapshot, and no JDBC call pays for a walk over its rows.
//
// Only a thread the sampler charged below a wall-time method is marked; an
// unmarked one has nothing to correct, and no corrector is built for it.
void correctWallTimes(ThreadInfo* info) {
  if ((ourStatus & CPU_COUNTS_BIT) != 0 || !info->myNeedsWallTimeCorrection) {
    return;
  }
  WallTimeCorrector corrector;
  corrector.scheduleForCorrection(info);
  corrector.correctWallTimes();
}

// The frame's booked time, or 0 when the thread-frame ids are exhausted (the
// sampler cannot book on it either).
int64_t frameTime(ThreadInfo* info, int frame) {
  CPUProfilingRecord* record = info->getCPUProfilingRecord(frame, true);
  return record != nullptr ? record->time : 0;
}

// The current J2EE recording run and whether, in it, an exit may take the
// innermost open call for its own (see J2EERecorder.h). Guarded by ourLock.
int ourRun = 0;
bool ourInnermostIsOwn = false;

}  // namespace

void J2EERecorder::startRun(bool catchEventsOn) {
  ++ourRun;
  ourInnermostIsOwn = catchEventsOn;
}

int J2EERecorder::currentFrame(JNIEnv* jni, ThreadInfo* info) {
  const bool tracing = (ourStatus & CPU_COUNTS_BIT) != 0;
  return ourFrameStorage.fillCurrentFrameJVMTI(jni, tracing ? &info->myFilteredStack : nullptr, !info->myVirtual);
}

bool J2EERecorder::isOnPath(int frame, int current) {
  for (int f = current; f > 0; f = ourFrameStorage.getParent(f)) {
    if (f == frame) {
      return true;
    }
  }
  return false;
}

void J2EERecorder::enterCall(JNIEnv* jni, ThreadInfo* info, int textSid, int methodType) {
  // A text without an id (string ids exhausted) opens no call either; no
  // stack is read for it.
  const int frame = textSid < 0 ? -1 : currentFrame(jni, info);
  info->ensureRows();  // the calling thread's own: it has not ended
  const int id = frame == -1 ? -1 : ourDB->j2eeIndex->getIndex(textSid, methodType, frame, info->myTRN);
  if (id < 0) {
    // Its exit will find the caller's call innermost: from now on, exits
    // compare stacks again.
    ourInnermostIsOwn = false;
    return;
  }
  if (info->myJ2EERecords.empty()) {
    info->myJ2EEStackRun = ourRun;
  }
  J2EERecord* record = ourDB->j2eeTable->getRecord(id);
  KASSERT_TEXT(record != nullptr, "record");
  record->count++;
  record->stamp = ourDB->myCurrentStamp;
  correctWallTimes(info);
  info->myJ2EETimesNs.add(frameTime(info, frame));
  info->myJ2EERecords.add(record);
}

void J2EERecorder::closeInnermost(ThreadInfo* info) {
  J2EERecord* record = info->myJ2EERecords.removeLast();
  const int64_t entryTime = info->myJ2EETimesNs.removeLast();
  record->time += frameTime(info, record->frame) - entryTime;
  record->stamp = ourDB->myCurrentStamp;
}

void J2EERecorder::exitCall(JNIEnv* jni, ThreadInfo* info) {
  KVector<J2EERecord*>& records = info->myJ2EERecords;
  KASSERT_TEXT(records.size() == info->myJ2EETimesNs.size(), "recordsStack->size() == timesStack->size()");
  if (records.empty()) {
    return;
  }
  correctWallTimes(info);
  if (ourInnermostIsOwn && info->myJ2EEStackRun == ourRun && (ourStatus & CPU_COUNTS_BIT) == 0) {
    // The returning call's own: its frame is the current one.
    closeInnermost(info);
    return;
  }
  const int current = currentFrame(jni, info);
  if (current == -1) {
    // No stack to compare with: the innermost call is the best guess.
    closeInnermost(info);
    return;
  }
  while (!records.empty() && !isOnPath(records.getLast()->frame, current)) {
    closeInnermost(info);
  }
  if (!records.empty() && records.getLast()->frame == current) {
    closeInnermost(info);
  }
}

void J2EERecorder::closeUnwoundCalls(JNIEnv* jni, ThreadInfo* info) {
  KVector<J2EERecord*>& records = info->myJ2EERecords;
  KASSERT_TEXT(records.size() == info->myJ2EETimesNs.size(), "recordsStack->size() == timesStack->size()");
  if (records.empty()) {
    return;
  }
  const int current = currentFrame(jni, info);
  if (current == -1) {
    return;
  }
  correctWallTimes(info);
  while (!records.empty() && !isOnPath(records.getLast()->frame, current)) {
    closeInnermost(info);
  }
}
