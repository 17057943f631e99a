#ifndef CVP_ENGINES_PROFILINGSETTINGS_H
#define CVP_ENGINES_PROFILINGSETTINGS_H

// Process-wide settings of the profiling modes besides ourStatus
// (foundation/Globals.h): the agent's Core profiling-control natives
// (agent/CoreControlNatives.cpp) set them, engines and snapshot writing
// read them.
//
// Locking: written under ourLock by the natives. The allocation-recording
// settings are also read without it (their getters, the allocation hot
// path), so each is an atomic; the other two are read under ourLock.

#include <atomic>
#include <cstdint>

// The sampling settings of the running (or last) allocation recording.
struct AllocationRecordingSettings {
  std::atomic<bool> recordEachEnabled{false};
  std::atomic<int> recordEach{0};
  std::atomic<bool> sizeLimitEnabled{false};
  std::atomic<int> sizeLimit{0};
};
extern AllocationRecordingSettings ourAllocationRecordingSettings;

// Cost of one traced call in ns; -1 while calibrating; 0 or less subtracts
// nothing. Set at each start of CPU profiling.
extern int64_t ourCalibration;

// Whether the CPU profiling most recently started was tracing; the snapshot
// header then says that the CPU data holds invocation counts. Left as it is
// by a stop.
extern bool ourContainsInvocations;

#endif
