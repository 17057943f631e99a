#ifndef CVP_FOUNDATION_LOGFILEPLATFORM_H
#define CVP_FOUNDATION_LOGFILEPLATFORM_H

// What the logger takes from the operating system: how its file is opened,
// where it goes when its own directory cannot take it, how text reaches a
// terminal, how one line is kept whole on a shared stream, and what happens
// in a forked child. Linux forms in LogFileLinux.cpp, Windows forms in
// platform/windows/.

#include <cstdio>

#include "foundation/KString.h"

// The separator of path components in the texts the platform builds ("/" or
// a backslash).
extern const char kPathSeparator[];

// Opens the log file for appending, owner-only when it is created, not
// inherited by child processes, and never through a link planted at its
// name. Null when it cannot be opened, with errno saying why.
FILE* openLogForAppend(const char* path);

// The directory tried for the log file when the one under the user's home
// cannot take it: on Linux the agent's private directory cvp-<uid> below
// base (tmpdir=; /tmp when base is empty), made when missing, as the class
// archive's; on Windows the root of drive C, whatever base is. Empty when
// there is no such place.
KString fallbackLogDirectory(const KString& base);

// Writes UTF-8 text to stream. A Windows console gets it as UTF-16, so that
// text beyond the console's code page shows as it is; everything else (files,
// pipes, every stream on Linux) gets the bytes unchanged.
void writeStreamText(FILE* stream, const KString& text);

// Holds the stream's own lock across several stdio calls.
void lockStream(FILE* stream);
void unlockStream(FILE* stream);

// Has inChild called in the child after a fork; nothing where processes do
// not fork.
void registerChildAfterFork(void (*inChild)());

#endif
