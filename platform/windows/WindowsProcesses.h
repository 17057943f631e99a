#ifndef CVP_PLATFORM_WINDOWS_WINDOWSPROCESSES_H
#define CVP_PLATFORM_WINDOWS_WINDOWSPROCESSES_H

// Processes of the machine, and starting one for the front end.

#include <cstdint>

#include "foundation/KVector.h"

namespace WindowsProcesses {

// The ids of every process of the machine (a tool-help snapshot); empty when
// no snapshot can be taken.
void listProcessIds(KVectorSafe<uint32_t>* op_ids);

// Whether the process exists and has not ended. A process we may not open
// (another user's, a protected one) exists. When neither the process can be
// asked nor a process list be had, the answer is true: a marker is never
// freed on a guess.
bool isLive(uint32_t pid);

// Starts commandLine (UTF-16, its first token the program) in directory
// (null: ours) with an environment of environmentUnits UTF-16 units
// (name=value entries separated by NULs). Two NULs are always appended, so
// the block ends as Windows requires whether or not the caller ended it. A
// null environment is not an empty one: the process inherits ours, as a
// null block means to CreateProcess. The new process gets a console of its
// own and inherits none of our handles. False when it did not start.
bool launch(const wchar_t* commandLine, const wchar_t* directory, const wchar_t* environment,
            int environmentUnits);

}  // namespace WindowsProcesses

#endif
