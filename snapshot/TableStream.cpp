#include "snapshot/TableStream.h"

#include "database/DB.h"
#include "engines/CPUTracer.h"
#include "engines/ClassLoadingProbe.h"
#include "engines/InstanceCounting.h"
#include "foundation/Globals.h"
#include "foundation/HeldStream.h"
#include "foundation/KLock.h"
#include "foundation/Progress.h"
#include "foundation/SocketWriter.h"
#include "snapshot/TableSet.h"
#include "snapshot/TableWriting.h"

namespace {

// How long the table stream waits for a front end that takes no bytes. The
// stream is sent outside ourLock, so only the calling thread waits; the
// bound frees it when the front end has stopped reading for good.
const int kTableStreamIdleTimeoutMs = 15000;

}  // namespace

const char* checkTableStreamRequest(int tableMask, int tableIdBound, int sinceStampCount) {
  if (tableIdBound < 0 || tableIdBound > TableSet::kSlotCount) return "table id bound outside 0..128";
  if (sinceStampCount < sinceStampsNeeded(TableSet(tableMask, tableIdBound))) {
    return "since-stamp array shorter than the chosen table ids";
  }
  return nullptr;
}

KString streamTables(JNIEnv* jni, int socket, int tableMask, int tableIdBound, const int* sinceStamps) {
  TableSet set(tableMask, tableIdBound);
  InstanceCounting instanceCounting(jni, ourDB, tableMask);
  // Streams stay whole and in stamp order, as when the whole stream went
  // out under ourLock: one stream at a time, encoded and sent. Lock order:
  // this lock, then ourLock; nothing that holds ourLock takes this one.
  static KLock* streamLock = new KLock();  // never destroyed: callers may outlive exit handlers
  LockHolder streamHolder(streamLock, LOCK_PLACE);
  // Every class unloaded before the stream shows in it: looked for before
  // ourLock, as the look asks the VM once per class.
  ClassLoadingProbe::noticeUnloadedClasses(jni);
  // Encoded under ourLock, sent after it: see HeldStream.
  HeldStream held;
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    // Calls still running appear with their time so far (see OpenTracedCalls).
    OpenTracedCalls openCalls((tableMask & (1 << CPUPROFILING_TABLE_ID)) != 0 &&
                              (ourStatus & CPU_COUNTS_BIT) != 0);
    Progress progress(0);
    writeTables(jni, ourDB, held, set, 0, 0, &progress, sinceStamps, false, &instanceCounting);
    held.writeInt(-1);
    ourDB->myCurrentStamp++;
    held.flush();
  }
  if (held.getError() != nullptr) return KString(held.getError());
  SocketWriter writer(socket, SocketWriter::kSocketBufferSize, true, kTableStreamIdleTimeoutMs);
  held.sendTo(writer);
  return writer.getError() == nullptr ? KString() : KString(writer.getError());
}
