#ifndef CVP_FOUNDATION_MARKERAREA_H
#define CVP_FOUNDATION_MARKERAREA_H

// The marker area: a host-wide table in shared memory in which every
// profiled process publishes one record (its pid, the port it listens on, a
// set of kind bits and its session name), so that a front end can list the
// profiled processes of the host. Records of processes that have ended are
// freed by whichever process next walks the area; a process never frees its
// own.
//
// Record layout, integers in the host's byte order (agents and front ends of
// other builds on the same host rely on it):
//
//   offset  size  field
//        0     4  port          the owner's listening port, 0 when none
//        4     4  kind          bit set; 0x1 a Java agent, 0x2 a Windows plug-in
//        8    48  session name  NUL-terminated, at most 47 bytes of text
//       56     4  pid           the owner; 0 marks a free record
//
// 17929 records, 1075740 bytes, the first at offset 0. Access is serialised
// across processes by an InterProcessMutex: a lock word in a segment of its
// own on Linux, a named mutex on Windows. Windows keeps two areas, one for the
// whole machine and one for the login session, and every operation walks
// both (the session's still serves where the machine-wide one cannot be
// made).
//
// Every local user can write the area and take its lock, so both are outside
// input: a record is used only when it is valid (pid in range, port 0..65535,
// a NUL within the 48 name bytes), a damaged one is skipped, and nothing read
// from the area chooses a file or path. A lock that cannot be had within its
// wait limit makes the operation skip that area.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/InterProcessMutex.h"
#include "foundation/KSet.h"
#include "foundation/KString.h"
#include "foundation/KVector.h"
#include "foundation/MarkerPlatform.h"

struct MarkerRecord {
  int32_t port;
  int32_t kind;
  char sessionName[48];
  int32_t pid;
};
static_assert(offsetof(MarkerRecord, port) == 0, "marker record layout");
static_assert(offsetof(MarkerRecord, kind) == 4, "marker record layout");
static_assert(offsetof(MarkerRecord, sessionName) == 8, "marker record layout");
static_assert(offsetof(MarkerRecord, pid) == 56, "marker record layout");
static_assert(sizeof(MarkerRecord) == 60, "marker record layout");

constexpr int kMarkerRecordCount = 17929;
constexpr size_t kMarkerAreaSize = kMarkerRecordCount * sizeof(MarkerRecord);
static_assert(kMarkerAreaSize == 1075740, "marker area size");
constexpr int kMarkerNameBytes = 47;  // text bytes of a session name
constexpr int kMarkerKindJavaAgent = 0x1;
constexpr int kMarkerKindPlugin = 0x2;  // a Windows plug-in process

// The areas every agent and front end of the host uses, in the order each
// operation walks them (MarkerPlacesLinux.cpp, and the Windows form in
// platform/windows/).
struct MarkerPlaces {
  int count;
  MarkerPlace places[2];
};
MarkerPlaces hostMarkerPlaces();

// A valid record, copied out of the area.
struct MarkerEntry {
  int pid;
  int port;
  int kind;
  char sessionName[48];  // NUL-terminated
};

enum class MarkerStatus {
  DONE,
  NOT_ATTACHED,  // the area or its mutex could not be had
  BUSY,          // its lock was not free within the wait limit
  FULL,          // no free record for a new process
};

// One attached area with its mutex.
class MarkerArea {
 public:
  MarkerArea(const MarkerPlace& place, int waitLimitMs = InterProcessMutex::kDefaultWaitLimitMs);
  ~MarkerArea();  // detaches; the process's own areas are never destroyed
  MarkerArea(const MarkerArea&) = delete;
  MarkerArea& operator=(const MarkerArea&) = delete;

  // Usable: the area and its mutex are both there. Without the lock the
  // records are never touched.
  bool isAttached() const { return myRecords != nullptr && myMutex->isValid(); }
  const KString& attachError() const { return myAttachError; }
  // Why the last operation found the area busy.
  KString busyText() const { return myMutex->busyText(); }

  // Creates or updates the record of pid with the port, the kind (replacing
  // earlier bits) and the name, of which at most 47 bytes are stored. Frees
  // dead processes' records first.
  MarkerStatus publish(int pid, int port, int kind, const char* name);

  // Adds kind bits to the record of pid, claiming a record (port 0, no name)
  // when it has none. Frees dead processes' records first.
  MarkerStatus addKind(int pid, int kind);

  // Appends the valid records whose kind has a bit of mask and whose pid is
  // not yet in seen (which then gets it). Frees dead processes' records first.
  MarkerStatus collect(int mask, KSet<int>* seen, KVector<MarkerEntry>* out);

  // The session name of pid's first valid record, or "" when there is none.
  MarkerStatus findSessionName(int pid, KString* name);

  // Clears every record whose process has ended (see isProcessAlive).
  MarkerStatus removeDeadMarkers();

 private:
  void removeDeadMarkersLocked();
  volatile MarkerRecord* findOrClaim(int pid);
  // Under the lock, with dead records freed: update(record of pid, claimed
  // when missing).
  template <typename Update>
  MarkerStatus updateOwnRecord(int pid, Update update);

  KString myAttachError;  // first: the other members' construction fills it
  volatile MarkerRecord* myRecords;
  std::unique_ptr<InterProcessMutex> myMutex;
};

// The areas a process uses, in order: one on Linux, the machine's and the
// session's on Windows. Every operation walks them and skips those that are
// not attached.
class MarkerAreaSet {
 public:
  static constexpr int kMaxAreas = 2;

  MarkerAreaSet(const MarkerPlace* places, int count, int waitLimitMs = InterProcessMutex::kDefaultWaitLimitMs);
  ~MarkerAreaSet();
  MarkerAreaSet(const MarkerAreaSet&) = delete;
  MarkerAreaSet& operator=(const MarkerAreaSet&) = delete;

  // Publishes the calling process in every attached area. Returns "" when
  // every attached area has the record, otherwise why some have not.
  KString publish(int port, int kind, const char* sessionName);

  // ORs kind into this process's record wherever an area is attached, and
  // leaves its port and session name alone. A process that never published
  // (a plug-in host without an agent) gets a record with port 0, which a
  // front end lists by kind but never connects to. "" on success, else what
  // failed, as publish.
  KString addKind(int kind);

  // The valid records of live processes whose kind has a bit of mask, each
  // pid once. False when no area could be read (none attached, or each
  // busy); out is then empty.
  bool listMarked(int mask, KVector<MarkerEntry>* out);

  // The session name of pid, "" when no area has a valid record of it.
  KString findSessionName(int pid);

 private:
  // operation(area) on every area in order; the problems joined by "; ".
  template <typename Operation>
  KString onEveryArea(Operation operation);

  MarkerArea* myAreas[kMaxAreas];
  int myCount;
};

// The process's own areas, attached by the first call (also when two
// threads make it at once) and kept for the life of the process.
MarkerAreaSet& attachMarkerArea();

// The stored form of a session name: a "CVPQUOTED" value decoded, then cut
// to at most 47 bytes (the first 44 and "...", never splitting a UTF-8
// sequence).
KString markerSessionName(const char* sessionName);

// Publishes the calling process in the host's areas; a failure is logged
// and the caller goes on. sessionName must not be null.
void createMarker(int port, int kind, const char* sessionName);

// Marks the calling process as a plug-in (kind bit 0x2) in the host's areas,
// keeping its other bits; a failure is logged. A later createMarker sets the
// kind anew.
void markPluginProcess();

#endif
