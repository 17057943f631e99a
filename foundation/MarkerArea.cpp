/*
 * Keeps this process's record in shared marker areas that profiler front ends on the host read to
 * find agents. Each area is a fixed table of MarkerRecord slots, plus a mutex shared between
 * processes; a slot with pid 0 is free. Every operation on an area takes the mutex, but gives up
 * with BUSY when it cannot get it. Writes first drop the records of dead processes, then find or
 * claim this pid's slot. MarkerAreaSet runs each operation on every area of the host and joins the
 * failures into one text for the log.
 */
#include "foundation/MarkerArea.h"

#include <cstdlib>
#include <cstring>

#include "foundation/KAssert.h"
#include "foundation/KImmortal.h"
#include "foundation/Logger.h"
#include "foundation/MarkerPlatform.h"
#include "foundation/TextUtils.h"

namespace {

// Other processes write the area while we read it (those that ignore the
// lock included): every field is read once, through volatile, into a local
// copy, and only the copy is checked and used.
void readRecord(const volatile MarkerRecord& record, MarkerEntry* entry) {
  entry->pid = record.pid;
  entry->port = record.port;
  entry->kind = record.kind;
  for (int i = 0; i < static_cast<int>(sizeof entry->sessionName); i++) {
    entry->sessionName[i] = record.sessionName[i];
  }
}

bool isValidPid(int pid) {
  return pid >= 1 && pid <= MarkerPlatform::kMaxProcessId;
}

bool isValid(const MarkerEntry& entry) {
  // A session name with no terminating zero in its copied bytes is rejected, so the later
  // KString(entry.sessionName) cannot read past the array.
  return isValidPid(entry.pid) && entry.port >= 0 && entry.port <= 65535 &&
         std::memchr(entry.sessionName, 0, sizeof entry.sessionName) != nullptr;
}

void freeRecord(volatile MarkerRecord* record) {
  // The other fields are cleared before pid, so the slot counts as free only once they are zero.
  record->port = 0;
  record->kind = 0;
  record->sessionName[0] = 0;
  record->pid = 0;
}

// The first slot a pid's record is looked for in, as every other agent on
// the host computes it.
int homeSlot(int pid) {
  // Every agent on the host must use the same hash and table size, or they would probe different
  // slots for the same pid. The top bit is masked so the modulo works on a non-negative value.
  const uint32_t h = static_cast<uint32_t>(pid) * 0x278DDE6Du;
  return static_cast<int>((h & 0x7FFFFFFFu) % kMarkerRecordCount);
}

// The mutex is made whether or not the area could be; a failure of the
// mutex is reported only when the area itself was attached: the area's own
// failure says more.
InterProcessMutex* openMutex(const MarkerPlace& place, int waitLimitMs, KString* attachError) {
  KString why("");
  InterProcessMutex* mutex = MarkerPlatform::openMutex(place, waitLimitMs, &why);
  // The mutex's own error is stored only when attaching left attachError empty.
  if (!mutex->isValid() && attachError->length() == 0) {
    *attachError = why;
  }
  return mutex;
}

}  // namespace

// The initialiser list relies on myAttachError being declared before myRecords and myMutex, since
// both of their initialisers write into it.
MarkerArea::MarkerArea(const MarkerPlace& place, int waitLimitMs)
    : myAttachError(""),
      myRecords(static_cast<volatile MarkerRecord*>(
          MarkerPlatform::attachArea(place, kMarkerAreaSize, &myAttachError))),
      myMutex(openMutex(place, waitLimitMs, &myAttachError)) {
}

MarkerArea::~MarkerArea() {
  MarkerPlatform::detachSharedMemory(myRecords);
}

// The caller must hold the mutex. A slot is freed only when its pid no longer names a live
// process.
void MarkerArea::removeDeadMarkersLocked() {
  // Forged areas repeat one pid many times: ask the system once per run.
  int lastPid = 0;
  bool lastAlive = false;
  for (int i = 0; i < kMarkerRecordCount; i++) {
    volatile MarkerRecord* record = &myRecords[i];
    const int pid = record->pid;
    if (pid == 0) {
      continue;
    }
    // Only consecutive repeats of a pid reuse the cached answer; a pid that shows up again later
    // is asked about again.
    if (pid != lastPid) {
      lastPid = pid;
      lastAlive = MarkerPlatform::isProcessAlive(pid);
    }
    if (!lastAlive) {
      freeRecord(record);
    }
  }
}

MarkerStatus MarkerArea::removeDeadMarkers() {
  if (!isAttached()) {
    return MarkerStatus::NOT_ATTACHED;
  }
  MutexLockHolder holder(myMutex.get());
  if (!holder.isLocked()) {
    return MarkerStatus::BUSY;
  }
  removeDeadMarkersLocked();
  return MarkerStatus::DONE;
}

volatile MarkerRecord* MarkerArea::findOrClaim(int pid) {
  // Freed slots leave holes in probe chains, so a pid's record may sit anywhere. The whole table
  // is scanned first, not just the probe path from the home slot.
  for (int i = 0; i < kMarkerRecordCount; i++) {
    if (myRecords[i].pid == pid) {
      return &myRecords[i];
    }
  }
  int slot = homeSlot(pid);
  // Linear probing from the home slot, wrapping at the end, takes the first free slot. After
  // kMarkerRecordCount probes with none free, the result is null and the caller reports FULL.
  for (int probes = 0; probes < kMarkerRecordCount; probes++) {
    volatile MarkerRecord* record = &myRecords[slot];
    if (record->pid == 0) {
      record->port = 0;
      record->kind = 0;
      record->sessionName[0] = 0;
      // pid is written last, after the other fields are cleared, so the slot looks taken only once
      // it is blank.
      record->pid = pid;
      return record;
    }
    slot = slot + 1 == kMarkerRecordCount ? 0 : slot + 1;
  }
  return nullptr;
}

template <typename Update>
MarkerStatus MarkerArea::updateOwnRecord(int pid, Update update) {
  if (!isAttached()) {
    return MarkerStatus::NOT_ATTACHED;
  }
  MutexLockHolder holder(myMutex.get());
  if (!holder.isLocked()) {
    return MarkerStatus::BUSY;
  }
  // Dead records are dropped before claiming, so slots held by ended processes can be reused.
  removeDeadMarkersLocked();
  volatile MarkerRecord* record = findOrClaim(pid);
  if (record == nullptr) {
    return MarkerStatus::FULL;
  }
  update(record);
  return MarkerStatus::DONE;
}

MarkerStatus MarkerArea::publish(int pid, int port, int kind, const char* name) {
  return updateOwnRecord(pid, [port, kind, name](volatile MarkerRecord* record) {
    record->port = port;
    const size_t length = std::strlen(name);
    // Bytes past the name are zeroed, so no trace of a longer earlier name stays. The loop stores
    // at most kMarkerNameBytes bytes, and a zero goes at index kMarkerNameBytes.
    for (int i = 0; i < kMarkerNameBytes; i++) {
      record->sessionName[i] = static_cast<size_t>(i) < length ? name[i] : '\0';
    }
    record->sessionName[kMarkerNameBytes] = '\0';
    record->kind = kind;
  });
}

MarkerStatus MarkerArea::addKind(int pid, int kind) {
  // OR keeps every kind bit already set. For example, adding kMarkerKindPlugin keeps the bits that
  // publish set.
  return updateOwnRecord(pid, [kind](volatile MarkerRecord* record) { record->kind = record->kind | kind; });
}

MarkerStatus MarkerArea::collect(int mask, KSet<int>* seen, KVector<MarkerEntry>* out) {
  if (!isAttached()) {
    return MarkerStatus::NOT_ATTACHED;
  }
  MutexLockHolder holder(myMutex.get());
  if (!holder.isLocked()) {
    return MarkerStatus::BUSY;
  }
  removeDeadMarkersLocked();
  for (int i = 0; i < kMarkerRecordCount; i++) {
    if (myRecords[i].pid == 0) {
      continue;
    }
    MarkerEntry entry;
    readRecord(myRecords[i], &entry);
    // seen is shared across all areas, so a pid present in two areas is listed once, from the
    // first area that has it.
    if (!isValid(entry) || (entry.kind & mask) == 0 || seen->contains(entry.pid)) {
      continue;
    }
    seen->add(entry.pid);
    out->add(entry);
  }
  return MarkerStatus::DONE;
}

MarkerStatus MarkerArea::findSessionName(int pid, KString* name) {
  *name = KString("");
  if (!isAttached()) {
    return MarkerStatus::NOT_ATTACHED;
  }
  if (!isValidPid(pid)) {
    return MarkerStatus::DONE;  // 0 would name the free records
  }
  MutexLockHolder holder(myMutex.get());
  if (!holder.isLocked()) {
    return MarkerStatus::BUSY;
  }
  for (int i = 0; i < kMarkerRecordCount; i++) {
    if (myRecords[i].pid != pid) {
      continue;
    }
    MarkerEntry entry;
    readRecord(myRecords[i], &entry);
    // pid is checked again on the copy, because another process may have changed the slot between
    // the check above and readRecord.
    if (entry.pid == pid && isValid(entry)) {
      *name = KString(entry.sessionName);
      return MarkerStatus::DONE;
    }
  }
  return MarkerStatus::DONE;
}

MarkerAreaSet::MarkerAreaSet(const MarkerPlace* places, int count, int waitLimitMs)
    : myAreas(), myCount(count) {
  // The set owns each area it creates, and the destructor deletes them.
  KASSERT(count >= 1 && count <= kMaxAreas);
  for (int i = 0; i < count; i++) {
    myAreas[i] = new MarkerArea(places[i], waitLimitMs);
  }
}

MarkerAreaSet::~MarkerAreaSet() {
  for (int i = 0; i < myCount; i++) {
    delete myAreas[i];
  }
}

namespace {

// Why an operation on area did not get done ("" when it did).
KString problemOf(const MarkerArea* area, MarkerStatus status) {
  switch (status) {
    case MarkerStatus::DONE:
      break;
    case MarkerStatus::NOT_ATTACHED:
      return KString("the marker area is not available: ") + area->attachError();
    case MarkerStatus::BUSY:
      return area->busyText();
    case MarkerStatus::FULL:
      return KString("No free marker slots available");
  }
  return KString("");
}

}  // namespace

template <typename Operation>
KString MarkerAreaSet::onEveryArea(Operation operation) {
  KString problems("");
  for (int i = 0; i < myCount; i++) {
    const KString problem = problemOf(myAreas[i], operation(myAreas[i]));
    if (problem.length() > 0) {
      // Failures are joined with "; ". For example, a BUSY first area and a FULL second one give
      // "<busy text>; No free marker slots available".
      problems = problems.length() == 0 ? problem : problems + "; " + problem;
    }
  }
  return problems;
}

KString MarkerAreaSet::publish(int port, int kind, const char* sessionName) {
  KASSERT(sessionName != nullptr);
  const KString name = markerSessionName(sessionName);
  const int pid = MarkerPlatform::currentProcessId();
  return onEveryArea([&](MarkerArea* area) { return area->publish(pid, port, kind, name.c_str()); });
}

KString MarkerAreaSet::addKind(int kind) {
  const int pid = MarkerPlatform::currentProcessId();
  return onEveryArea([&](MarkerArea* area) { return area->addKind(pid, kind); });
}

bool MarkerAreaSet::listMarked(int mask, KVector<MarkerEntry>* out) {
  KSet<int> seen(101);
  bool anyRead = false;
  for (int i = 0; i < myCount; i++) {
    if (myAreas[i]->collect(mask, &seen, out) == MarkerStatus::DONE) {
      anyRead = true;
    }
  }
  // Returns true when at least one area could be read, even if it listed nothing.
  return anyRead;
}

KString MarkerAreaSet::findSessionName(int pid) {
  KString name("");
  for (int i = 0; i < myCount; i++) {
    // The first area that gives a non-empty name wins; later areas are not asked.
    if (myAreas[i]->findSessionName(pid, &name) == MarkerStatus::DONE && name.length() > 0) {
      return name;
    }
  }
  return KString("");
}

MarkerAreaSet& attachMarkerArea() {
  // places is a function-local static, so every caller shares the set built on the first call.
  static const MarkerPlaces places = hostMarkerPlaces();
  static KImmortal<MarkerAreaSet> ourAreas(places.places, places.count);
  return ourAreas.myValue;
}

KString markerSessionName(const char* sessionName) {
  // unquote's result is allocated with malloc, so it is released with std::free once copied.
  char* decoded = unquote(sessionName);
  KASSERT(decoded != nullptr);
  KString name(decoded);
  std::free(decoded);
  if (name.length() < kMarkerNameBytes) {
    return name;
  }
  // Three bytes are kept for "...", so the result never exceeds kMarkerNameBytes bytes and publish
  // stores it whole.
  int cut = kMarkerNameBytes - 3;
  // Back up to the first byte of a UTF-8 sequence, so that the stored text
  // stays well-formed when the name was.
  while (cut > 0 && (static_cast<unsigned char>(name.c_str()[cut]) & 0xC0) == 0x80) {
    // Example: if the byte at kMarkerNameBytes-3 continues a two-byte character, cut moves back
    // one. The result is then kMarkerNameBytes-1 bytes long with the "..." added.
    cut--;
  }
  return name.substring(0, cut) + "...";
}

void createMarker(int port, int kind, const char* sessionName) {
  KASSERT(sessionName != nullptr);
  const KString problems = attachMarkerArea().publish(port, kind, sessionName);
  // A failure is only logged; the process keeps running without being listed.
  if (problems.length() > 0) {
    Logger::message(KString("This process is not listed for profiler front ends: ") + problems);
  }
}

void markPluginProcess() {
  const KString problems = attachMarkerArea().addKind(kMarkerKindPlugin);
  if (problems.length() > 0) {
    Logger::message(KString("This process is not marked as a plug-in for profiler front ends: ") + problems);
  }
}
