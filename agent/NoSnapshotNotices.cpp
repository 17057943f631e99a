/*
 * Prints notices through Logger, with stderr as the console unless quiet, when the run writes no
 * exit snapshot. This happens at start-up when no profiling mode and no onexit= action is set, and
 * at exit when a stopped recording saw no capture afterwards. noteRecordingStopped saves the
 * capture count that the exit check compares with.
 */
#include "agent/NoSnapshotNotices.h"

#include <cstdio>

#include "agent/Options.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"
#include "snapshot/SnapshotHeader.h"

namespace {

// Under ourLock: whether a recording was ever stopped, and how many
// snapshots had been captured at the last stop.
bool ourRecordingStopped = false;
int ourCapturesAtLastStop = 0;

FILE* console() {
  return ourOptions.myQuiet ? nullptr : stderr;
}

}  // namespace

void sayWhenTheOptionsAskForNoSnapshot(const Options& options) {
  if (options.mySampling || options.myTracing || options.myStartAllocationRecording || options.myMonitors ||
      options.myOnExitSnapshot || options.myOnExitMemory) {
    return;
  }
  Logger::message("no snapshot on exit: no profiling mode (sampling, tracing, alloceach=, allocsizelimit=, "
                  "monitors) and no onexit= given; a mode the program starts itself still gets one",
                  console());
}

void noteRecordingStopped() {
  ourRecordingStopped = true;
  ourCapturesAtLastStop = ourSnapshotCount;
}

void sayWhenTheExitWritesNoSnapshot() {
  bool lost = false;
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    // For example, a recording stopped after 2 captures with the count still 2 at exit gives the
    // notice; a third capture after the stop suppresses it.
    lost = ourRecordingStopped && ourSnapshotCount == ourCapturesAtLastStop;
  }
  if (lost) {
    Logger::message("snapshot on exit not made: recording was stopped during the run and no snapshot was captured "
                    "after that; what it recorded is not written (onexit=snapshot writes it at exit)",
                    console());
  }
}
