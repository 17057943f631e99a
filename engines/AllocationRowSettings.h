#ifndef CVP_ENGINES_ALLOCATIONROWSETTINGS_H
#define CVP_ENGINES_ALLOCATIONROWSETTINGS_H

// The allocation-recording settings that the "allocinfo" rows held now were
// recorded with, for the snapshot's properties: a row counts the objects
// recorded, and with "each N-th" on a reader needs N to tell what the
// program made. Rows add up over recording periods until
// Core.clearAllocationData0 clears them, and each start
// (Core.startAllocationRecording0, alloceach= and allocsizelimit= at
// start-up) may bring other settings than the period before: then no one
// setting describes the rows, and mixed says so (the settings kept are the
// last period's).
//
// Locking: every call under ourLock (the Core natives that start recording
// and clear its rows, and the snapshot's table write).

struct AllocationRowSettings {
  // Whether any period recorded since the agent started.
  bool recorded = false;
  // Whether the rows held come from periods with different settings.
  bool mixed = false;
  bool recordEachEnabled = false;
  int recordEach = 0;
  bool sizeLimitEnabled = false;
  int sizeLimit = 0;

  bool sameSettings(const AllocationRowSettings& other) const;

  // A period starts with the settings of ourAllocationRecordingSettings.
  static void recordingStarted();
  // The rows were cleared; a period still running records the next ones.
  static void rowsCleared(bool recording);
  static AllocationRowSettings current();
};

#endif
