#ifndef CVP_FOUNDATION_MARKERPLATFORM_H
#define CVP_FOUNDATION_MARKERPLATFORM_H

// The operating-system services behind the marker area and its
// inter-process mutex. The Linux forms are in MarkerPlatformLinux.cpp, the
// Windows forms in platform/windows/; nothing else of the marker code
// differs between the systems.

#include <cstddef>
#include <cstdint>

#include "foundation/InterProcessMutex.h"
#include "foundation/KString.h"

// Where one marker area and its mutex live: System V keys on Linux, the
// names of a file mapping and of a mutex on Windows. Each system reads only
// its own two fields.
struct MarkerPlace {
  int areaKey;
  int mutexKey;
  const char* areaName;
  const char* mutexName;
};

namespace MarkerPlatform {

// The largest process id the system can hand out; every valid pid is in
// 1..kMaxProcessId. (Linux never raises pid_max above 2^22.)
constexpr int kMaxProcessId = 4194304;

// Attaches, read-write, the host-wide shared area at place, creating it
// zero-filled when absent. Every local user may read and write it: agents of
// every user publish into the same area. Null when it cannot be had (one of
// another size or with narrower rights, no shared memory); why then says
// what went wrong. It stays attached for the life of the process unless
// detached.
volatile void* attachArea(const MarkerPlace& place, size_t size, KString* why);
// Undoes an attachment of this file (null does nothing); the memory itself
// stays for the other processes.
void detachSharedMemory(volatile void* address);

// The mutex of the area at place, created or opened; never null, but
// invalid when it cannot be had (why then says what went wrong). Its lock()
// gives up after waitLimitMs.
InterProcessMutex* openMutex(const MarkerPlace& place, int waitLimitMs, KString* why);

// Whether a process of that id exists now. Ids outside 1..kMaxProcessId are
// never alive.
bool isProcessAlive(int pid);

// The calling process's id, asked each time: a forked child has its own.
int currentProcessId();

// A monotonic clock in milliseconds, and a sleep that does not end early.
int64_t monotonicMs();
void sleepMs(int ms);

}  // namespace MarkerPlatform

#endif
