// Writes what the end-to-end discovery test needs into the test build's
// marker area, as a foreign process would: damaged records, a held lock word,
// a full area; and removes the test's segments. The keys are the test build's
// (CVP_TEST_MARKER_KEY), so the host's own area is never touched.
//
//   marker_tool remove                 removes both segments (when present)
//   marker_tool hostile <live pid>     damaged records of that process
//   marker_tool full <live pid>        every record taken by that process
//   marker_tool lock <pid>             the lock word set to pid (0 frees it)
//   marker_tool remove-host-if-unused  the host's real area and lock word,
//                                      only when no process but this one is
//                                      attached and no live process has a
//                                      record (the test command's last step:
//                                      every agent a test starts publishes
//                                      into the host's area)

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/MarkerArea.h"
#include "foundation/MarkerPlatform.h"

namespace {

const int kAreaKey = CVP_TEST_MARKER_KEY;
const int kMutexKey = CVP_TEST_MARKER_KEY + 1;

void* attach(int key, size_t size) {
  const int id = shmget(key, size, IPC_CREAT | 0666);
  void* address = id < 0 ? reinterpret_cast<void*>(-1) : shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    std::fprintf(stderr, "marker_tool: segment 0x%x: %s\n", key, std::strerror(errno));
    std::exit(2);
  }
  return address;
}

void forge(MarkerRecord* record, int pid, int port, int kind, const char* name, size_t bytes) {
  record->pid = pid;
  record->port = port;
  record->kind = kind;
  std::memset(record->sessionName, 0, sizeof record->sessionName);
  std::memcpy(record->sessionName, name, bytes);
}

int removeSegment(int key) {
  const int id = shmget(key, 0, 0);
  if (id < 0) return errno == ENOENT ? 0 : 1;
  return shmctl(id, IPC_RMID, nullptr) == 0 ? 0 : 1;
}

// Removes the host's segments when nobody uses them: no attachment but ours,
// no record of a live process. A process that attaches between the check
// and the removal keeps its (then orphaned) segment until it detaches; the
// next agent creates a fresh area.
int removeHostAreaIfUnused() {
  const MarkerPlace keys = hostMarkerPlaces().places[0];
  const int areaId = shmget(keys.areaKey, 0, 0);
  const int mutexId = shmget(keys.mutexKey, 0, 0);
  if (areaId < 0 && mutexId < 0) return 0;
  shmid_ds area;
  shmid_ds mutex;
  if (areaId >= 0) {
    void* address = shmat(areaId, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void*>(-1)) return 0;  // not ours to judge
    const MarkerRecord* records = static_cast<const MarkerRecord*>(address);
    for (int i = 0; i < kMarkerRecordCount; i++) {
      if (records[i].pid != 0 && MarkerPlatform::isProcessAlive(records[i].pid)) {
        shmdt(address);
        std::printf("marker_tool: the host's marker area is in use (process %d)\n", records[i].pid);
        return 0;
      }
    }
    const bool attached = shmctl(areaId, IPC_STAT, &area) != 0 || area.shm_nattch != 1;
    shmdt(address);
    if (attached) return 0;
  }
  if (mutexId >= 0 && (shmctl(mutexId, IPC_STAT, &mutex) != 0 || mutex.shm_nattch != 0)) return 0;
  int failed = 0;
  if (areaId >= 0) failed |= shmctl(areaId, IPC_RMID, nullptr) != 0;
  if (mutexId >= 0) failed |= shmctl(mutexId, IPC_RMID, nullptr) != 0;
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: marker_tool remove | hostile <pid> | full <pid> | lock <pid>\n");
    return 2;
  }
  const char* command = argv[1];
  if (std::strcmp(command, "remove-host-if-unused") == 0) {
    return removeHostAreaIfUnused();
  }
  if (std::strcmp(command, "remove") == 0) {
    return removeSegment(kAreaKey) | removeSegment(kMutexKey);
  }
  if (argc < 3) return 2;
  const int pid = std::atoi(argv[2]);
  if (std::strcmp(command, "lock") == 0) {
    *static_cast<volatile int32_t*>(attach(kMutexKey, sizeof(int32_t))) = pid;
    return 0;
  }
  MarkerRecord* records = static_cast<MarkerRecord*>(attach(kAreaKey, kMarkerAreaSize));
  if (std::strcmp(command, "full") == 0) {
    for (int i = 0; i < kMarkerRecordCount; i++) forge(&records[i], pid, 4711, 1, "forged", 6);
    return 0;
  }
  if (std::strcmp(command, "hostile") == 0) {
    // Garbage everywhere, then the live process's records: one without a
    // NUL, two with ports out of range, and last a whole one whose name is
    // not UTF-8 (the one the natives must hand out).
    unsigned int seed = 4242;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(records);
    for (size_t i = 0; i < kMarkerAreaSize; i++) bytes[i] = static_cast<unsigned char>(rand_r(&seed));
    for (int i = 0; i < kMarkerRecordCount; i++) {
      // No garbage record may name a live process by chance.
      if (records[i].pid > 0 && records[i].pid <= 4194304) records[i].pid = -records[i].pid;
    }
    char noNul[48];
    std::memset(noNul, 'N', sizeof noNul);
    const char badUtf8[] = "bad\xC3\x28\xFF\xED\xA0\x80name";
    forge(&records[0], pid, 1, 1, noNul, sizeof noNul);
    forge(&records[1], pid, -3, 1, "port", 4);
    forge(&records[2], pid, 65536, 1, "port", 4);
    forge(&records[3], pid, 1234, 1, badUtf8, sizeof badUtf8 - 1);
    return 0;
  }
  return 2;
}
