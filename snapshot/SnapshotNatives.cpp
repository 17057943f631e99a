#include "snapshot/SnapshotNatives.h"

#include <memory>

#include "agent/CoreNatives.h"
#include "agent/Options.h"
#include "database/DB.h"
#include "database/DBNativeChecks.h"
#include "engines/InstanceCounting.h"
#include "foundation/Globals.h"
#include "foundation/JNIHelpers.h"
#include "foundation/KLock.h"
#include "foundation/Progress.h"
#include "snapshot/SnapshotCapture.h"
#include "snapshot/SnapshotDriver.h"
#include "snapshot/SnapshotNotes.h"
#include "foundation/SnapshotWriter.h"
#include "foundation/SocketWriter.h"
#include "snapshot/TableWriting.h"

namespace {

const char kCannotOpen[] = "Cannot open file to write snapshot";

void throwIllegalArgument(JNIEnv* jni, const char* message) {
  if (jni->ExceptionCheck()) return;
  jclass exceptionClass = jni->FindClass("java/lang/IllegalArgumentException");
  if (exceptionClass == nullptr) return;  // FindClass left its own exception pending
  jni->ThrowNew(exceptionClass, message);
  jni->DeleteLocalRef(exceptionClass);
}

}  // namespace

const char* checkTableStreamRequest(int tableMask, int tableIdBound, int sinceStampCount) {
  if (tableIdBound < 0 || tableIdBound > TableSet::kSlotCount) return "table id bound outside 0..128";
  if (sinceStampCount < sinceStampsNeeded(TableSet(tableMask, tableIdBound))) {
    return "since-stamp array shorter than the chosen table ids";
  }
  return nullptr;
}

jstring JNICALL Java_com_corvane_runtime_Core_captureSnapshot(JNIEnv* jni, jclass, jstring path, jint progressSocket,
                                                              jlong flags) {
  return captureSnapshotJVMTI(jni, path, progressSocket, flags, !ourOptions.myWithDebugger);
}

// The incremental table stream: for each chosen table its id and the rows
// changed after the reader's stamp, closed by -1; then the live stamp moves
// on, so that later changes are newer than everything sent.
void JNICALL Java_com_corvane_runtime_Core_writeTables(JNIEnv* jni, jclass, jint socket, jint tableMask,
                                                       jint tableIdBound, jintArray sinceStamps) {
  // The allocator table (the allocation-tag pool) has no serialised form:
  // a request for it is served without it.
  tableMask &= ~TableSet::kAllocatorTableBit;
  int count = sinceStamps == nullptr ? 0 : jni->GetArrayLength(sinceStamps);
  const char* refusal =
      sinceStamps == nullptr ? "since-stamp array is null" : checkTableStreamRequest(tableMask, tableIdBound, count);
  if (refusal != nullptr) {
    throwIllegalArgument(jni, refusal);
    return;
  }
  TableSet set(tableMask, tableIdBound);

  InstanceCounting instanceCounting(jni, ourDB, tableMask);
  std::unique_ptr<int[]> stamps(new int[count > 0 ? count : 1]);
  if (count > 0) jni->GetIntArrayRegion(sinceStamps, 0, count, stamps.get());

  KString error;
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    SocketWriter writer(socket);
    bool tracing = (tableMask & (1 << CPUPROFILING_TABLE_ID)) != 0 && (ourStatus & CPU_COUNTS_BIT) != 0;
    // GAP(CPU tracing): with tracing on and "cpuprofiling" chosen,
    // resetStackTraceForAllThreads() books the open traced calls here and
    // restoreStackTraceForAllThreads() re-opens them after the stream; both
    // arrive with CPU tracing.
    (void)tracing;
    Progress progress(0);
    writeTables(jni, ourDB, writer, set, 0, 0, &progress, stamps.get(), false, &instanceCounting);
    writer.writeInt(-1);
    ourDB->myCurrentStamp++;
    writer.flush();
    if (writer.getError() != nullptr) error = writer.getError();
  }
  // A lost or short send has broken the stream's framing: the Java side
  // must not take the transfer as done.
  if (!error.empty()) throwException(jni, (KString("table stream not sent: ") + error.c_str()).c_str());
}

jboolean JNICALL Java_com_corvane_runtime_Core_findSnapshot(JNIEnv* jni, jclass, jstring name) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  return findSnapshot(createUTFKStringFromJString(jni, name)) ? JNI_TRUE : JNI_FALSE;
}

// The front end writes a snapshot of one of its own databases. Writes of
// different threads are serialised: the snapshot number and the heap-dump
// state of the writer are process-wide.
JNIEXPORT jstring JNICALL Java_com_corvane_Natives_dbNwriteSnapshotImpl(JNIEnv* jni, jclass, jlong dbHandle,
                                                                        jlong objectStorage, jstring path, jlong flags,
                                                                        jlong createdTime, jstring sessionName) {
  DB* db = dbnatives::checkedDatabase(jni, dbHandle);
  if (db == nullptr) return nullptr;
  return dbnatives::guardAllocation(jni, static_cast<jstring>(nullptr), [&]() -> jstring {
    static KLock* frontEndWriteLock = new KLock();  // never destroyed: callers may outlive exit handlers
    LockHolder holder(frontEndWriteLock, LOCK_PLACE);
    KString pathText = createUTFKStringFromJString(jni, path);
    int fd = path == nullptr ? -1 : openSnapshotFileForWrite(pathText.c_str());
    if (fd < 0) return newStringUTF(jni, kCannotOpen);
    SnapshotFileCloser closer(fd);

    db->myCreated = createdTime;
    db->mySessionName = createUTFKStringFromJString(jni, sessionName);
    // GAP(front-end object storage): objectStorage names an ObjectStorage
    // of the front-end heap natives, which arrive with them; its arrays are
    // not appended yet.
    (void)objectStorage;
    SnapshotWriter writer(fd);
    writeSnapshot(jni, db, nullptr, writer, 0, snapshotFileName(pathText), flags, nullptr);
    writer.flush();
    return writer.getError() == nullptr ? nullptr : newStringUTF(jni, writer.getError());
  });
}
