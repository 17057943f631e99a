#ifndef CVP_SNAPSHOT_SNAPSHOTFILE_H
#define CVP_SNAPSHOT_SNAPSHOTFILE_H

// A snapshot file is written under a temporary name in the target's
// directory and gets its final name only when it is complete, so that a
// final name always holds a whole snapshot: a process killed while it
// writes (the kernel's out-of-memory killer stops a process that grows
// during a memory snapshot) leaves only its temporary file,
// "<name>.XXXXXX.incomplete" beside the target.
//
// Snapshot paths are predictable (the exit snapshot's name holds the
// session, the time and the pid) and often lie in shared directories, so
// whatever already stands at the target is never opened:
//   - the temporary file is created exclusively (O_EXCL, O_NOFOLLOW), mode
//     0600, so a planted link or file cannot be written through;
//   - a path the caller named (kReplace) takes the free name, or replaces
//     the regular file standing there (its directory entry; its content is
//     never written). Anything else is refused and left as it was, looked at
//     without being opened before anything is written and again as the file
//     is put in place (see replaceFile): a device, a FIFO, a socket or a
//     directory is what the caller named, not a file of theirs (root handed
//     /dev/null must not replace the system's device), and so is a symbolic
//     link (writing through it would follow a link planted in a shared
//     directory; replacing it would destroy the link: /dev/stdout). The
//     refusal is reported like a file that cannot be opened, the reason
//     naming what stands there ("<path> is a device, not a file"). Another
//     user's file is replaced where the directory lets us; in a sticky
//     directory the rename is refused, reported the same way;
//   - a name the agent chose (kNewName) never replaces anything: two
//     processes with one pid (each the first process of its container)
//     writing to one volume in the same second choose the same name. The
//     first free name is looked up before anything is written ("-1", "-2",
//     ... go before the extension while a name is taken), which also finds a
//     name the file system refuses (too long, a directory that is a file);
//     the complete file then moves to it only while it is still free, and
//     to the next free numbered name when another process took it meanwhile;
//   - a failed write (a full disk, a file-size limit) removes the temporary
//     file and leaves the target as it was, so no truncated file with a
//     valid banner is left behind.
// The data are synced (fdatasync) before the rename: many file systems
// journal a rename apart from the data, and after a crash of the machine
// the final name could hold a file cut short. (The capture syncs while the
// application's threads are still suspended: the time the disk takes is
// part of the pause.)
//
// A killed writer's temporary file stays until a later snapshot in the same
// directory is made: that one removes the temporary snapshot files there
// whose writer is gone. Every writer holds an advisory lock (flock) on its
// temporary file from its creation on; the kernel drops it when the process
// ends, however it ends. A file is taken for a killed writer's only when
// that lock is free, no process holds a POSIX record lock on it either (a
// file of another program that happens to have such a name), and the file
// has not changed for ten minutes (a live writer of a release without the
// lock keeps its file changing), and only under a snapshot's temporary name,
// as the current user's regular file, looked at before it is opened.

#include "foundation/KString.h"

class SnapshotFile {
 public:
  // The one text reported to callers for a target that cannot be written;
  // getReason tells why.
  static const char* const kCannotOpen;

  enum class Placement { kReplace, kNewName };

  SnapshotFile() : myFd(-1), myPlacement(Placement::kReplace), myNameNumber(0), myCommitted(false) {}
  // Removes the temporary file when the snapshot was not put in place.
  ~SnapshotFile();
  SnapshotFile(const SnapshotFile&) = delete;
  SnapshotFile& operator=(const SnapshotFile&) = delete;

  // Creates the temporary file for path, the bytes handed to the file
  // system. False when path cannot take a snapshot (missing or unwritable
  // directory, anything but a regular file at path for kReplace, no free
  // name); getReason says why.
  bool create(const char* path, Placement placement = Placement::kReplace);
  int getFileDescriptor() const { return myFd; }

  // Where the snapshot goes: the path given, or for kNewName the free name
  // found (after a successful commit, the name it took). Empty before
  // create.
  const KString& getPath() const { return myPath; }

  // Ends the file. With writeError null, closes it and renames it into
  // place; otherwise, or when that fails, removes it. The failure's text,
  // or empty on success: writeError itself, the close's error, or
  // kCannotOpen for a target that cannot be replaced (or, for kNewName, no
  // free name).
  KString commit(const char* writeError);

  // Why the last create or commit failed, as the system tells it ("Not a
  // directory", "Read-only file system"), or what stands at a kReplace path
  // in its place ("/dev/null is a device, not a file"); empty when it has
  // not failed or the failure's text says it already.
  const KString& getReason() const { return myReason; }

  // The temporary file's path (empty before create and after a commit).
  const KString& getTemporaryPath() const { return myTemporaryPath; }

  // The longest name, in bytes, that create and commit give a file in the
  // target's directory for a kNewName target named with nameLength bytes:
  // its last numbered form or the temporary name it is written under first.
  static int longestNameWritten(int nameLength);

  // The n-th other name kNewName tries for path: "-n" before the extension
  // of the last path component, or at its end when it has none.
  static KString numberedName(const KString& path, int n);

 private:
  bool findFreeName(const KString& path);
  bool moveToFreeNumberedName();
  bool putInPlace();
  void failWith(int errorNumber);
  void discard();
  // Removes, from directory (create's, ending with its separator), the
  // temporary files of snapshot writers that were killed; logs each.
  void removeFilesOfKilledWriters(const KString& directory);

  KString myPath;
  // The path create was given (kNewName numbers it).
  KString myRequestedPath;
  KString myTemporaryPath;
  KString myReason;
  int myFd;
  Placement myPlacement;
  // kNewName: the number of myPath's name (0 for the name as given).
  int myNameNumber;
  bool myCommitted;
};

#endif
