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
  return isValidPid(entry.pid) && entry.port >= 0 && entry.port <= 65535 &&
         std::memchr(entry.sessionName, 0, sizeof entry.sessionName) != nullptr;
}

void freeRecord(volatile MarkerRecord* record) {
  record->port = 0;
  record->kind = 0;
  record->sessionName[0] = 0;
  record->pid = 0;
}

// The first slot a pid's record is looked for in, as every other agent on
// the host computes it.
int homeSlot(int pid) {
  const uint32_t h = static_cast<uint32_t>(pid) * 0x278DDE6Du;
  return static_cast<int>((h & 0x7FFFFFFFu) % kMarkerRecordCount);
}

// A failure is reported only when the area itself was attached: the area's
// own failure says more.
volatile int32_t* attachLockWord(int key, KString* attachError) {
  KString why("");
  volatile void* word = MarkerPlatform::attachSharedSegment(key, sizeof(int32_t), &why);
  if (word == nullptr && attachError->length() == 0) {
    *attachError = why;
  }
  return static_cast<volatile int32_t*>(word);
}

}  // namespace

MarkerArea::MarkerArea(const MarkerKeys& keys, int waitLimitMs)
    : myAttachError(""),
      myRecords(static_cast<volatile MarkerRecord*>(
          MarkerPlatform::attachSharedSegment(keys.areaKey, kMarkerAreaSize, &myAttachError))),
      // The lock word is attached whether or not the area could be.
      myMutex(attachLockWord(keys.mutexKey, &myAttachError), waitLimitMs) {
}

MarkerArea::~MarkerArea() {
  MarkerPlatform::detachSharedSegment(myRecords);
  MarkerPlatform::detachSharedSegment(myMutex.word());
}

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
  MutexLockHolder holder(&myMutex);
  if (!holder.isLocked()) {
    return MarkerStatus::BUSY;
  }
  removeDeadMarkersLocked();
  return MarkerStatus::DONE;
}

volatile MarkerRecord* MarkerArea::findOrClaim(int pid) {
  for (int i = 0; i < kMarkerRecordCount; i++) {
    if (myRecords[i].pid == pid) {
      return &myRecords[i];
    }
  }
  int slot = homeSlot(pid);
  for (int probes = 0; probes < kMarkerRecordCount; probes++) {
    volatile MarkerRecord* record = &myRecords[slot];
    if (record->pid == 0) {
      record->port = 0;
      record->kind = 0;
      record->sessionName[0] = 0;
      record->pid = pid;
      return record;
    }
    slot = slot + 1 == kMarkerRecordCount ? 0 : slot + 1;
  }
  return nullptr;
}

MarkerStatus MarkerArea::publish(int pid, int port, int kind, const char* name) {
  if (!isAttached()) {
    return MarkerStatus::NOT_ATTACHED;
  }
  MutexLockHolder holder(&myMutex);
  if (!holder.isLocked()) {
    return MarkerStatus::BUSY;
  }
  removeDeadMarkersLocked();
  volatile MarkerRecord* record = findOrClaim(pid);
  if (record == nullptr) {
    return MarkerStatus::FULL;
  }
  record->port = port;
  const size_t length = std::strlen(name);
  for (int i = 0; i < kMarkerNameBytes; i++) {
    record->sessionName[i] = static_cast<size_t>(i) < length ? name[i] : '\0';
  }
  record->sessionName[kMarkerNameBytes] = '\0';
  record->kind = kind;
  return MarkerStatus::DONE;
}

MarkerStatus MarkerArea::collect(int mask, KSet<int>* seen, KVector<MarkerEntry>* out) {
  if (!isAttached()) {
    return MarkerStatus::NOT_ATTACHED;
  }
  MutexLockHolder holder(&myMutex);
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
  MutexLockHolder holder(&myMutex);
  if (!holder.isLocked()) {
    return MarkerStatus::BUSY;
  }
  for (int i = 0; i < kMarkerRecordCount; i++) {
    if (myRecords[i].pid != pid) {
      continue;
    }
    MarkerEntry entry;
    readRecord(myRecords[i], &entry);
    if (entry.pid == pid && isValid(entry)) {
      *name = KString(entry.sessionName);
      return MarkerStatus::DONE;
    }
  }
  return MarkerStatus::DONE;
}

MarkerAreaSet::MarkerAreaSet(const MarkerKeys* keys, int count, int waitLimitMs) : myAreas(), myCount(count) {
  KASSERT(count >= 1 && count <= kMaxAreas);
  for (int i = 0; i < count; i++) {
    myAreas[i] = new MarkerArea(keys[i], waitLimitMs);
  }
}

MarkerAreaSet::~MarkerAreaSet() {
  for (int i = 0; i < myCount; i++) {
    delete myAreas[i];
  }
}

KString MarkerAreaSet::publish(int port, int kind, const char* sessionName) {
  KASSERT(sessionName != nullptr);
  const KString name = markerSessionName(sessionName);
  const int pid = MarkerPlatform::currentProcessId();
  KString problems("");
  for (int i = 0; i < myCount; i++) {
    MarkerArea* area = myAreas[i];
    KString problem("");
    switch (area->publish(pid, port, kind, name.c_str())) {
      case MarkerStatus::DONE:
        continue;
      case MarkerStatus::NOT_ATTACHED:
        problem = KString("the marker area is not available: ") + area->attachError();
        break;
      case MarkerStatus::BUSY:
        problem = KString("the marker area's lock stayed with process ") + area->busyOwner();
        break;
      case MarkerStatus::FULL:
        problem = KString("No free marker slots available");
        break;
    }
    problems = problems.length() == 0 ? problem : problems + "; " + problem;
  }
  return problems;
}

bool MarkerAreaSet::listMarked(int mask, KVector<MarkerEntry>* out) {
  KSet<int> seen(101);
  bool anyRead = false;
  for (int i = 0; i < myCount; i++) {
    if (myAreas[i]->collect(mask, &seen, out) == MarkerStatus::DONE) {
      anyRead = true;
    }
  }
  return anyRead;
}

KString MarkerAreaSet::findSessionName(int pid) {
  KString name("");
  for (int i = 0; i < myCount; i++) {
    if (myAreas[i]->findSessionName(pid, &name) == MarkerStatus::DONE && name.length() > 0) {
      return name;
    }
  }
  return KString("");
}

MarkerAreaSet& attachMarkerArea() {
  static const MarkerKeys keys = hostMarkerKeys();
  static KImmortal<MarkerAreaSet> ourAreas(&keys, 1);
  return ourAreas.myValue;
}

KString markerSessionName(const char* sessionName) {
  char* decoded = unquote(sessionName);
  KASSERT(decoded != nullptr);
  KString name(decoded);
  std::free(decoded);
  if (name.length() < kMarkerNameBytes) {
    return name;
  }
  int cut = kMarkerNameBytes - 3;
  // Back up to the first byte of a UTF-8 sequence, so that the stored text
  // stays well-formed when the name was.
  while (cut > 0 && (static_cast<unsigned char>(name.c_str()[cut]) & 0xC0) == 0x80) {
    cut--;
  }
  return name.substring(0, cut) + "...";
}

void createMarker(int port, int kind, const char* sessionName) {
  KASSERT(sessionName != nullptr);
  const KString problems = attachMarkerArea().publish(port, kind, sessionName);
  if (problems.length() > 0) {
    Logger::message(KString("This process is not listed for profiler front ends: ") + problems);
  }
}
