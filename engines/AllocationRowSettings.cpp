/*
 * Keeps the settings that the held "allocinfo" rows were recorded with: each recording start
 * copies the live settings, and marks them mixed when the period since the last clear had other
 * settings or was already mixed.
 */
#include "engines/AllocationRowSettings.h"

#include "engines/ProfilingSettings.h"

namespace {

AllocationRowSettings ourRowSettings;
// Whether rows may be held that a period since the last clear recorded.
bool ourPeriodSinceClear = false;

}  // namespace

bool AllocationRowSettings::sameSettings(const AllocationRowSettings& other) const {
  return recordEachEnabled == other.recordEachEnabled && recordEach == other.recordEach &&
         sizeLimitEnabled == other.sizeLimitEnabled && sizeLimit == other.sizeLimit;
}

void AllocationRowSettings::recordingStarted() {
  AllocationRowSettings started;
  started.recordEachEnabled = ourAllocationRecordingSettings.recordEachEnabled;
  started.recordEach = ourAllocationRecordingSettings.recordEach;
  started.sizeLimitEnabled = ourAllocationRecordingSettings.sizeLimitEnabled;
  started.sizeLimit = ourAllocationRecordingSettings.sizeLimit;
  started.recorded = true;
  // Example: each=10, then a restart with each=20 and no clear gives mixed; a clear with recording
  // off before it gives not mixed.
  started.mixed = ourPeriodSinceClear && (ourRowSettings.mixed || !ourRowSettings.sameSettings(started));
  ourRowSettings = started;
  ourPeriodSinceClear = true;
}

void AllocationRowSettings::rowsCleared(bool recording) {
  ourRowSettings.mixed = false;
  // With recording still on, its period keeps rows, so a later start with other settings is mixed.
  ourPeriodSinceClear = recording;
}

AllocationRowSettings AllocationRowSettings::current() {
  return ourRowSettings;
}
