#include "snapshot/OOMESnapshotDetector.h"

#include <sys/stat.h>

#include <cstdlib>

#include "foundation/AgentThreadPacing.h"
#include "foundation/PlatformServices.h"
#include "snapshot/SnapshotNotes.h"

OOMESnapshotDetector::OOMESnapshotDetector(const char* path, int pid)
    : myPath(path),
      myDumpFile(KString(path) + "/java_pid" + KString(pid) + ".hprof"),
      myPathSize0(fileSize(path)),
      myFileSize0(fileSize(myDumpFile.c_str())),
      myPathSize(fileSize(path)),
      myFirstPoll(true) {}

long long OOMESnapshotDetector::fileSize(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0 || S_ISDIR(info.st_mode)) return -1;
  return (long long)info.st_size;
}

bool OOMESnapshotDetector::poll(KString& op_result) {
  // The path's size is taken at construction for the first look and again
  // before every later one.
  if (!myFirstPoll) myPathSize = fileSize(myPath.c_str());
  myFirstPoll = false;
  long long fileSize = OOMESnapshotDetector::fileSize(myDumpFile.c_str());
  if (myPathSize != -1 && myPathSize != myPathSize0) {
    // The path names a file that appeared or changed: the VM wrote there,
    // unless the default file changed as well.
    op_result = (fileSize == myFileSize0 || fileSize == -1) ? myPath : myDumpFile;
    return true;
  }
  if (fileSize != -1 && fileSize != myFileSize0) {
    op_result = myDumpFile;
    return true;
  }
  return false;
}

void watchForOOMEHeapDump(const char* heapDumpPath, jvmtiEnv* jvmti, jrawMonitorID monitor) {
  OOMESnapshotDetector detector(heapDumpPath, cvp_getpid());
  KString result;
  bool found = false;
  {
    // Held over the polls too: only the stop request contends for it, and
    // holding it from the check to the wait is what keeps a stop from being
    // missed.
    RawMonitorHolder holder(jvmti, monitor);
    while (!(found = detector.poll(result)) &&
           paceAgentThread(jvmti, monitor, OOMESnapshotDetector::kPollSeconds * 1000LL)) {
    }
  }
  if (found) addSnapshotInfo(result.c_str(), OOMESnapshotDetector::kSnapshotInfoValue);
}
