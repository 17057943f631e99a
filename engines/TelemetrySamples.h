#ifndef CVP_ENGINES_TELEMETRYSAMPLES_H
#define CVP_ENGINES_TELEMETRYSAMPLES_H

// One telemetry sample from the agent's Java side into the database: the
// reserved property values, the "tele" row with its 17 columns, the thread
// states of the moment (stack telemetry) and the extension rows. The oldest
// samples beyond the telemetry limit are dropped in whole chunks, with the
// thread-state and extension rows they own.
//
// Locking: takes ourLock for the whole sample; the caller must not hold it.

#include <jni.h>

#include <cstdint>

#include "foundation/KVector.h"

// Columns of a telemetry record after the stamp.
constexpr int kTelemetryColumnCount = 17;

// Where the process-memory columns (3 and 4: working set and page-file usage
// in KiB) come from. The agent hands the platform's counters down at start-up
// when the option processmemorytelemetry asks for them; without (null, the
// default), or when the counters cannot be read, those columns keep the
// values Java passed. Set before any sample is stored.
typedef bool (*ProcessMemoryCounters)(int64_t* op_workingSetKiB, int64_t* op_pageFileKiB);
void setProcessMemoryCounters(ProcessMemoryCounters counters);

// columns has kTelemetryColumnCount entries; keys and extras are of equal
// length (the caller checks both). A first key of 0 means no extension rows.
void storeTelemetrySample(JNIEnv* jni, const KVector<jint>& properties, const KVector<jint>& columns,
                          const KVector<jint>& keys, const KVector<jint>& extras);

#endif
