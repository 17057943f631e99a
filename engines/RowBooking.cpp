#include "engines/RowBooking.h"

#include "database/DB.h"
#include "database/DBRecords.h"
#include "engines/CPUSampler.h"
#include "engines/KFrameStorage.h"
#include "engines/MethodFlags.h"
#include "engines/ThreadInfo.h"

void bookCPU(ThreadInfo* rows, int frame, int64_t wallDeltaNs, int64_t cpuDelta) {
  if (frame == 0 || (ourFrameStorage.getMethodFlags(frame) & kMethodWait) != 0) {
    return;
  }
  if (!rows->ensureRows()) {
    // A virtual thread that ended without rows after the pass read it (its
    // end takes no lock): its charge goes to the rows of the ended threads,
    // as that of one that ended before the pass took ourLock does
    // (MountedVirtualThreads::resolve). Dropped, it was the CPU of the
    // threads read in their longer stretches of work.
    rows = ourOldestDeadThreads;
  }
  const int64_t maxDelta = wallDeltaNs > cpuDelta ? wallDeltaNs : cpuDelta;
  int64_t delta = cpuDelta;
  const int stamp = ourDB->myCurrentStamp;
  for (int f = frame; f != 0; f = ourFrameStorage.getParent(f)) {
    if ((ourFrameStorage.getMethodFlags(f) & kMethodWallTime) != 0) {
      rows->myNeedsWallTimeCorrection = true;
      delta = maxDelta;
    }
    CPUProfilingRecord* record = rows->getCPUProfilingRecord(f, true);
    if (record == nullptr) {
      continue;  // no TFI left for this frame (logged); its callers still count
    }
    if (delta >= 1 && delta < CPUSampler::kMaxDeltaNs) {
      record->time += delta;
      record->stamp = stamp;
    }
  }
}
