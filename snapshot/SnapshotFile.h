#ifndef CVP_SNAPSHOT_SNAPSHOTFILE_H
#define CVP_SNAPSHOT_SNAPSHOTFILE_H

// A snapshot file is written under a temporary name in the target's
// directory and renamed over the target only when it is complete.
//
// Snapshot paths are predictable (the exit snapshot's name holds the
// session, the time and the pid) and often lie in shared directories, so
// whatever already stands at the target is never opened:
//   - the temporary file is created exclusively (O_EXCL, O_NOFOLLOW), mode
//     0600, so a planted link or file cannot be written through;
//   - the rename replaces the target's directory entry: a symbolic link or a
//     FIFO standing there is replaced by the snapshot (the link's target is
//     left as it was; a FIFO is never opened, so nothing blocks on it);
//     another user's file is replaced the same way where the directory lets
//     us, and in a sticky directory the rename is refused, which is reported
//     like a file that cannot be opened; a directory at the target is
//     refused before anything is written;
//   - a failed write (a full disk, a file-size limit) removes the temporary
//     file and leaves the target as it was, so no truncated file with a
//     valid banner is left behind.
// The data are not synced before the rename: the capture runs with the
// application's threads stopped, and the file system orders the rename
// after the data of a file it replaces.

#include "foundation/KString.h"

class SnapshotFile {
 public:
  // The one text reported for a target that cannot be written.
  static const char* const kCannotOpen;

  SnapshotFile() : myFd(-1), myCommitted(false) {}
  // Removes the temporary file when it was not renamed into place.
  ~SnapshotFile();
  SnapshotFile(const SnapshotFile&) = delete;
  SnapshotFile& operator=(const SnapshotFile&) = delete;

  // Creates the temporary file for path. False when path cannot take a
  // snapshot (missing or unwritable directory, a directory at path).
  bool create(const char* path);
  int getFileDescriptor() const { return myFd; }

  // Ends the file. With writeError null, closes it and renames it over the
  // target; otherwise, or when that fails, removes it. The failure's text,
  // or empty on success: writeError itself, the close's error, or
  // kCannotOpen for a target that cannot be replaced.
  KString commit(const char* writeError);

  // The temporary file's path (empty before create).
  const KString& getTemporaryPath() const { return myTemporaryPath; }

 private:
  void discard();

  KString myPath;
  KString myTemporaryPath;
  int myFd;
  bool myCommitted;
};

#endif
