#ifndef CVP_FOUNDATION_TEMPARRAYFILE_H
#define CVP_FOUNDATION_TEMPARRAYFILE_H

// The backing files of the front end's file-backed int arrays, and the
// directory they go to by default.

#include <cstdint>

#include "foundation/KString.h"

// The system's directory for temporary files, ending with its separator.
KString defaultTempArrayDirectory();

// The backing files of the front end's paged int arrays (BigIntArray32),
// which go to a directory of this user's below base (the system's temporary
// directory when base is empty): "cvp-" and the user's id (uid on Linux, SID
// on Windows), made when missing so that only this user may enter it. One
// already there is used only when it is a directory, not a link, that this
// user owns and that lets no one else in (no group or other rights on
// Linux, no one else in its access list on Windows). A new file prefix + n +
// ".ta" for the first of n = 1..attempts whose name is free; never a file or
// link already standing there. The descriptor (path stored), or -1 with the
// reason in *op_error.
int openPrivateTempArrayFile(const KString& base, const KString& prefix, int attempts, KString* op_path,
                             KString* op_error);

// Gives the file bytes of length with its disk space taken now: a page of a
// sparse file that finds the disk full only when written through a mapping
// cannot be reported. False when the space cannot be had.
bool reserveTempArrayFile(int fd, int64_t bytes);

// Closes the descriptor (when not -1) and removes the file.
void discardTempArrayFile(int fd, const KString& path);

#endif
