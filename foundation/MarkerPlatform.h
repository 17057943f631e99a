#ifndef CVP_FOUNDATION_MARKERPLATFORM_H
#define CVP_FOUNDATION_MARKERPLATFORM_H

// The operating-system services behind the marker area and its
// inter-process mutex. The Linux form is MarkerPlatformLinux.cpp; another
// system supplies its own file with these functions and nothing else of the
// marker code changes.

#include <cstddef>
#include <cstdint>

#include "foundation/KString.h"

namespace MarkerPlatform {

// The largest process id the system can hand out; every valid pid is in
// 1..kMaxProcessId. (Linux never raises pid_max above 2^22.)
constexpr int kMaxProcessId = 4194304;

// Attaches, read-write, the host-wide shared segment of that key, creating it
// zero-filled when absent. Every local user may read and write it: agents of
// every user publish into the same area. Null when the segment cannot be had
// (one of another size or with narrower rights, no shared memory); why then
// says what went wrong. The segment stays attached for the life of the
// process unless detached.
volatile void* attachSharedSegment(int key, size_t size, KString* why);
// Undoes attachSharedSegment (null does nothing); the segment itself stays.
void detachSharedSegment(volatile void* address);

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
