#ifndef CVP_FOUNDATION_TEMPARRAYFILE_H
#define CVP_FOUNDATION_TEMPARRAYFILE_H

// The backing files of the front end's file-backed int arrays, and the
// directory they go to by default.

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

#endif
