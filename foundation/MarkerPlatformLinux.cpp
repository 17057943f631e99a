// Linux forms of the marker services: System V shared memory and /proc.

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/KAssert.h"
#include "foundation/MarkerPlatform.h"
#include "foundation/SharedWordMutex.h"

namespace {

volatile void* attachSegment(int key, size_t size, KString* why) {
  // 0666: System V rights are not narrowed by the umask, and the area must
  // be writable by the agents and front ends of every local user.
  const int id = shmget(static_cast<key_t>(key), size, IPC_CREAT | 0666);
  if (id == -1) {
    *why = KString("shmget(0x") + KString::hex(static_cast<uint32_t>(key), 8) + ", " +
           static_cast<int64_t>(size) + "): " + std::strerror(errno);
    return nullptr;
  }
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    *why = KString("shmat(0x") + KString::hex(static_cast<uint32_t>(key), 8) + "): " + std::strerror(errno);
    return nullptr;
  }
  return address;
}

}  // namespace

namespace MarkerPlatform {

volatile void* attachArea(const MarkerPlace& place, size_t size, KString* why) {
  return attachSegment(place.areaKey, size, why);
}

InterProcessMutex* openMutex(const MarkerPlace& place, int waitLimitMs, KString* why) {
  // The lock word is a segment of its own, next to the area's.
  return new SharedWordMutex(static_cast<volatile int32_t*>(attachSegment(place.mutexKey, sizeof(int32_t), why)),
                             waitLimitMs);
}

void detachSharedMemory(volatile void* address) {
  if (address != nullptr) {
    // Fails only for an address that shmat did not give: a broken invariant.
    const int result = shmdt(const_cast<void*>(address));
    KASSERT(result == 0);
  }
}

bool isProcessAlive(int pid) {
  if (pid < 1 || pid > kMaxProcessId) {
    return false;
  }
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d", pid);
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (errno == EACCES || errno == EPERM) {
    return true;  // there, but /proc is mounted with hidepid=1
  }
  // With hidepid=2 other users' processes are missing from /proc altogether;
  // the kernel still says whether the id is taken.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int currentProcessId() {
  return static_cast<int>(getpid());
}

int64_t monotonicMs() {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    return 0;  // CLOCK_MONOTONIC is always there on Linux
  }
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void sleepMs(int ms) {
  timespec remaining = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace MarkerPlatform
