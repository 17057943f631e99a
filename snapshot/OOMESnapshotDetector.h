#ifndef CVP_SNAPSHOT_OOMESNAPSHOTDETECTOR_H
#define CVP_SNAPSHOT_OOMESNAPSHOTDETECTOR_H

// Notices the heap dump (HPROF) that the VM writes on its own when it runs
// out of memory, and records it as a note of the "snapshot" table with the
// value 273, so that the front end can offer it.
//
// The VM writes to the path of -XX:HeapDumpPath= when given, else to the
// current directory, under the name java_pid<pid>.hprof when the path is a
// directory. The watcher compares file sizes against those seen at start:
// a file that already exists triggers only when its size changes.
//
// Runs on the agent thread "CVPAgent-OOMESnapshotDetector" (priority 10),
// started at VMInit; it ends after the first detection, or at VM death. It
// waits between polls on a raw monitor (see foundation/AgentThreadPacing.h
// for why never in sleep()). It touches shared state only through
// addSnapshotInfo, which takes ourLock.

#include <jvmti.h>

#include "foundation/KString.h"

class OOMESnapshotDetector {
 public:
  static constexpr int kSnapshotInfoValue = 273;
  static constexpr int kPollSeconds = 3;

  // path: the heap dump path; pid: the process whose dump file is watched.
  // Takes the sizes at start.
  OOMESnapshotDetector(const char* path, int pid);

  // One look at the files. True when a dump was noticed; op_result is then
  // the file to record.
  bool poll(KString& op_result);

  const KString& getDumpFileName() const { return myDumpFile; }

  // Size of a file in bytes; -1 when it cannot be read or is a directory.
  static long long fileSize(const char* path);

 private:
  KString myPath;
  KString myDumpFile;
  long long myPathSize0;
  long long myFileSize0;
  long long myPathSize;
  bool myFirstPoll;
};

// The agent thread's work: polls until a dump of this process appears at
// heapDumpPath (the agent's options name it), records it, and returns; or
// returns at VM death. Between polls it waits on monitor (of jvmti), which
// VM death notifies.
void watchForOOMEHeapDump(const char* heapDumpPath, jvmtiEnv* jvmti, jrawMonitorID monitor);

#endif
