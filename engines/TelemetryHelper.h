#ifndef CVP_ENGINES_TELEMETRYHELPER_H
#define CVP_ENGINES_TELEMETRYHELPER_H

// Frequent sampling: a user-table row opened with a threshold (the Callback
// native createUserTableRow) is a lasting event. While one of them has been
// open longer than its threshold, isFrequentSampling answers true, for a
// Java caller that stores telemetry records to store them more often (the
// agent's own Java side stores none).
//
// The snapshot notes of the same helper (addSnapshotInfo) live with the
// snapshot writer (snapshot/SnapshotNotes.h).
//
// Locking: frequentSamplingRowCreated/Closed run under ourLock, held by
// their callers. isFrequentSampling takes no lock: it reads the entry count
// and the earliest due time, two atomics written under ourLock; a reader may
// see them from just before or just after a concurrent create or close.

#include <cstdint>

#include "foundation/KVector.h"

// One open row with a threshold.
struct EventDescriptor {
  int64_t dueUptimeNs = 0;  // uptime at which the row has been open for its threshold
  int tableID = 0;
  int rowIndex = 0;
};

// Registers the row; a negative threshold registers nothing.
void frequentSamplingRowCreated(int tableID, int rowIndex, int thresholdMs);

// Forgets the row (the most recent registration of it, when a row id was
// handed out again while still registered) and recomputes the earliest due
// time over every entry that stays.
void frequentSamplingRowClosed(int tableID, int rowIndex);

// True when some registered row is due.
bool isFrequentSampling();

// The open rows with a threshold, in registration order (under ourLock).
extern KVector<EventDescriptor>& ourLastingEvents;
// Earliest due time of ourLastingEvents; 0 when there is none.
int64_t getNearestUptimeToActivateFrequentSamplingNs();

#endif
