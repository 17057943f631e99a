/*
 * Defines the profiling settings declared in the header, all starting off or at zero.
 */
#include "engines/ProfilingSettings.h"

AllocationRecordingSettings ourAllocationRecordingSettings;
int64_t ourCalibration = 0;
bool ourContainsInvocations = false;
