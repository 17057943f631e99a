// The Core natives of snapshots and the table stream: captureSnapshot,
// writeTables and findSnapshot. Each checks and converts what Java hands
// over and calls snapshot/; requests that cannot be served raise exceptions
// instead of stopping the profiled application.

#include <jni.h>

#include <memory>

#include "agent/CoreNatives.h"
#include "agent/Options.h"
#include "foundation/JNIHelpers.h"
#include "foundation/KLock.h"
#include "snapshot/SnapshotCapture.h"
#include "snapshot/SnapshotNotes.h"
#include "snapshot/TableSet.h"
#include "snapshot/TableStream.h"

jstring JNICALL Java_com_corvane_runtime_Core_captureSnapshot(JNIEnv* jni, jclass, jstring path, jint progressSocket,
                                                              jlong flags) {
  // With a debugger attached the agent has not asked for the right to
  // suspend threads.
  return captureSnapshotJVMTI(jni, path, progressSocket, flags, !ourOptions.myWithDebugger);
}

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
  std::unique_ptr<int[]> stamps(new int[count > 0 ? count : 1]);
  if (count > 0) jni->GetIntArrayRegion(sinceStamps, 0, count, stamps.get());

  KString error = streamTables(jni, socket, tableMask, tableIdBound, stamps.get());
  // A lost or short send has broken the stream's framing: the Java side
  // must not take the transfer as done.
  if (!error.empty()) throwException(jni, (KString("table stream not sent: ") + error.c_str()).c_str());
}

jboolean JNICALL Java_com_corvane_runtime_Core_findSnapshot(JNIEnv* jni, jclass, jstring name) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  return findSnapshot(createUTFKStringFromJString(jni, name)) ? JNI_TRUE : JNI_FALSE;
}
