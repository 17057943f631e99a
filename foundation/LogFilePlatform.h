#ifndef CVP_FOUNDATION_LOGFILEPLATFORM_H
#define CVP_FOUNDATION_LOGFILEPLATFORM_H

// What the logger takes from the operating system: how its file is opened,
// how one line is kept whole on a shared stream, and what happens in a
// forked child. Linux forms in LogFileLinux.cpp, Windows forms in
// platform/windows/.

#include <cstdio>

// The separator of path components in the texts the platform builds ("/" or
// a backslash).
extern const char kPathSeparator[];

// Opens the log file for appending, owner-only when it is created, not
// inherited by child processes, and never through a link planted at its
// name. Null when it cannot be opened.
FILE* openLogForAppend(const char* path);

// Holds the stream's own lock across several stdio calls.
void lockStream(FILE* stream);
void unlockStream(FILE* stream);

// Has inChild called in the child after a fork; nothing where processes do
// not fork.
void registerChildAfterFork(void (*inChild)());

#endif
