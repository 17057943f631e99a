#ifndef CVP_FOUNDATION_TEMPARRAYFILE_H
#define CVP_FOUNDATION_TEMPARRAYFILE_H

// The backing files of the front end's file-backed int arrays, and the
// directory they go to by default.

#include <cstdint>

#include "foundation/KString.h"

// The system's directory for temporary files, ending with its separator.
KString defaultTempArrayDirectory();

// Creates a new backing file for the array name in
// ourAlternateTempDirForBigIntArraysUtf8 (when set) or the default
// directory: "cvptmp" + pid + "_" + name + n + ".ta" for the first n whose
// name is free. The file must be new: a file already standing at a name
// (another user may have planted it, or a link) is never opened, the next
// number is tried. Owner-only, read-write. The descriptor (path stored), or
// -1 when no file can be made (an unwritable directory, or no free name
// among the first kTempArrayFileAttempts).
int openTempArrayFile(const KString& arrayName, KString* op_path);

constexpr int kTempArrayFileAttempts = 10000;

// The backing files of the front end's paged int arrays (BigIntArray32),
// which go to a directory of this user's below base (the system's temporary
// directory when base is empty). A new file prefix + n + ".ta" for the first
// of n = 1..attempts whose name is free; never a file or link already
// standing there. The descriptor (path stored), or -1 with the reason in
// *op_error.
int openPrivateTempArrayFile(const KString& base, const KString& prefix, int attempts, KString* op_path,
                             KString* op_error);

// Gives the file bytes of length with its disk space taken now: a page of a
// sparse file that finds the disk full only when written through a mapping
// cannot be reported. False when the space cannot be had.
bool reserveTempArrayFile(int fd, int64_t bytes);

// Closes the descriptor (when not -1) and removes the file.
void discardTempArrayFile(int fd, const KString& path);

#endif
