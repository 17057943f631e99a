#ifndef CVP_SNAPSHOT_SNAPSHOTCAPTURE_H
#define CVP_SNAPSHOT_SNAPSHOTCAPTURE_H

// Captures a snapshot of the running application into a file: counts the
// instances per class, takes ourLock, creates the file (owner-only, 0600: it
// holds application data; see SnapshotFile), stops the application's other
// Java threads, books the open traced calls, writes the snapshot, puts the
// file in place, and lets everything run again (last-suspended first).
//
// Runs on a Java thread of the agent's Java side, which must not hold a lock
// that a suspended thread needs.

#include <jni.h>

#include <cstdint>

#include "foundation/KString.h"
#include "snapshot/SnapshotFile.h"

class DB;
class SnapshotStorageTail;

// Null on success, else a new Java string with the reason: "Cannot open
// file to write snapshot" followed by ": " and the system's reason (such as
// "No such file or directory"), the first write error, or "Snapshot not
// captured: <step> failed: <JVMTI error>" when the VM refused a step (a VM
// that is shutting down answers wrong phase); the process goes on either
// way, and every thread the capture suspended is resumed. suspendOthers is
// false when a debugger shares the VM ("withdebugger"): the agent then has no
// right to suspend threads. path is a path of Java code, opened as
// java.io.File would open it, and replaced when it is a regular file;
// anything else standing there is left as it was, the reason saying what it
// is ("... snapshot: /dev/null is a device, not a file"; see SnapshotFile);
// a file that cannot be made is logged with the system's reason.
jstring captureSnapshotJVMTI(JNIEnv* jni, jstring path, int progressSocket, int64_t flags, bool suspendOthers);

// What captureSnapshotToFile did.
struct SnapshotOutcome {
  // Empty on success, else the text captureSnapshotJVMTI returns.
  KString error;
  // The system's reason behind "Cannot open file to write snapshot", else
  // empty.
  KString reason;
  // The file written (for SnapshotFile::Placement::kNewName possibly
  // numbered), or the one that could not be.
  KString path;

  // error, with the reason when there is one: one text for a log line.
  KString describeFailure() const { return reason.empty() ? error : error + ": " + reason; }
};

// captureSnapshotJVMTI for a path of bytes as the file system takes them,
// with the placement the caller chooses (see SnapshotFile).
SnapshotOutcome captureSnapshotToFile(JNIEnv* jni, const KString& path, SnapshotFile::Placement placement,
                                      int progressSocket, int64_t flags, bool suspendOthers);

// The front end's snapshot of one of its own databases (not the agent's):
// gives db the creation time and session name the front end read from its
// file, and writes it to path (null: no path; bytes as the file system
// takes them; replaced as captureSnapshotJVMTI's). Writes of different threads
// are serialised: the snapshot number and the heap-dump state of the writer
// are process-wide. Empty on success, else the reason as for
// captureSnapshotJVMTI, or that storage is too large for the file format
// (then nothing is written). storage, when not null, is appended after the
// tables (the front end's heap graph).
KString writeDatabaseSnapshot(JNIEnv* jni, DB* db, const char* path, int64_t flags, int64_t createdTime,
                              const KString& sessionName, const SnapshotStorageTail* storage = nullptr);

// The file name written into a snapshot: the text after the last slash,
// backslashes counting as slashes (the whole path when there is none).
KString snapshotFileName(const KString& path);

#endif
