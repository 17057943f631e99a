#ifndef CVP_SNAPSHOT_SNAPSHOTHEADER_H
#define CVP_SNAPSHOT_SNAPSHOTHEADER_H

// The beginning of every snapshot file. All integers little-endian:
//
//   offset size
//        0   32  banner "Corvane Java Profiler snapshot, " (no length, no terminator)
//       32   22  the maker's web address (no length, no terminator)
//       54    1  0x3E
//       55    4  int32 38, length of the creator text
//       59   38  "Created by Corvane Java Profiler 9.0.8"
//       97    8  int64 database time (seconds since the epoch)
//      105    4  int32 snapshot number (ourSnapshotCount, then incremented)
//      109    4  int32 n (every caller passes 4)
//      113    8  int64 -1
//      121    8  int64 snapshot flags, already completed by the caller
//      129    8  int64 capture time: the current second times 1000
//      137  4+n  session name: int32 byte length, then the bytes
//
// Snapshot flags: 1 heap dump, 8 CPU data with invocation counts, 0x200
// always, 0x800 no progress records.

#include <cstdint>

#include "foundation/KString.h"

class AbstractWriter;

namespace SnapshotFormat {
constexpr const char kBanner[] = "Corvane Java Profiler snapshot, ";
// Exactly 22 ASCII characters: the reader takes them by count.
constexpr const char kWebAddress[] = "https://corvane.dev/jp";
constexpr int kWebAddressLength = 22;
constexpr int kBannerEnd = 0x3E;
constexpr const char kCreator[] = "Created by Corvane Java Profiler 9.0.8";

constexpr int64_t kFlagHeapDump = 0x1;
constexpr int64_t kFlagInvocations = 0x8;
constexpr int64_t kFlagAlways = 0x200;
constexpr int64_t kFlagNoProgress = 0x800;

// Record codes after the header.
constexpr int kUserTableRecord = 0x35;     // '5'
constexpr int kObjectCountRecord = 25;
constexpr int kTableRecord = 0x2A;         // '*'
constexpr int kStorageArraysRecord = 44;
}  // namespace SnapshotFormat

static_assert(sizeof(SnapshotFormat::kWebAddress) - 1 == SnapshotFormat::kWebAddressLength,
              "the banner's web address has a fixed length of 22");

// Number of the next snapshot header of this process; starts at 0. The
// agent's capture increments it once more before writing (odd numbers).
// Written under ourLock in the agent; the front end serialises its writes.
extern int ourSnapshotCount;

void writeSnapshotHeader(int64_t databaseTime, const KString& sessionName, AbstractWriter& writer, int64_t flags,
                         int n);

#endif
