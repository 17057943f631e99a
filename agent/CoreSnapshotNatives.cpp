// The Core natives of snapshots and the table stream: captureSnapshot,
// captureSnapshotOnExit0, writeTables and findSnapshot. Each checks and
// converts what Java hands over and calls snapshot/; requests that cannot be
// served raise exceptions instead of stopping the profiled application.

#include <jni.h>

#include <memory>

#include "agent/CoreNatives.h"
#include "agent/ExitSnapshotPath.h"
#include "agent/Options.h"
#include "foundation/FileUtils.h"
#include "foundation/JNIHelpers.h"
#include "foundation/KLock.h"
#include "foundation/KVector.h"
#include "foundation/LogFilePlatform.h"
#include "foundation/Logger.h"
#include "snapshot/SnapshotCapture.h"
#include "snapshot/SnapshotNotes.h"
#include "snapshot/TableSet.h"
#include "snapshot/TableStream.h"

jstring JNICALL Java_com_corvane_runtime_Core_captureSnapshot(JNIEnv* jni, jclass, jstring path, jint progressSocket,
                                                              jlong flags) {
  // With a debugger attached the agent has not asked for the right to
  // suspend threads.
  return captureSnapshotJVMTI(jni, path, progressSocket, flags, !ourOptions.myWithDebugger);
}

namespace {

// The directory of exit snapshots: the dir= option's own bytes, as the user
// typed them (a round trip through a Java string would lose what the
// locale's file-name encoding cannot spell), else "Snapshots" in the home
// directory.
KString exitSnapshotDirectory() {
  if (ourOptions.mySnapshotDir != nullptr && ourOptions.mySnapshotDir[0] != 0) {
    return KString(ourOptions.mySnapshotDir);
  }
  return getUserHome() + kPathSeparator + "Snapshots";
}

// Makes every missing level of path, as java.io.File.mkdirs does: a relative
// path from the working directory, its first level too (mkdirs takes the
// first level for a root that exists). Errors are left to the file's
// creation, which names them.
void makeDirectories(const KString& path) {
  KVectorSafe<KString> levels(8);
  for (KString level = path; !level.empty();) {
    levels.add(level);
    int separator = lastPathSeparator(level);
    if (separator < 0) break;
    level = level.substring(0, separator);
  }
  for (int i = levels.size() - 1; i >= 0; i--) makeDirectory(levels.get(i));
}

}  // namespace

void JNICALL Java_com_corvane_runtime_Core_captureSnapshotOnExit0(JNIEnv* jni, jclass, jstring fileName, jlong kind) {
  // The name is Java's (plain ASCII by its making); the directory is the
  // user's.
  KString name;
  KString directory = exitSnapshotDirectory();
  SnapshotOutcome outcome;
  if (!javaPathBytes(jni, fileName, &name) || name.empty() || lastPathSeparator(name) >= 0) {
    outcome.error = SnapshotFile::kCannotOpen;
    outcome.path = directory;
  } else {
    makeDirectories(directory);
    KString path = exitSnapshotPath(directory, name);
    // The name holds the pid and the second: another process of the same
    // pid (the first process of its own container) may share it on a
    // shared volume, so nothing at it is ever replaced.
    outcome = captureSnapshotToFile(jni, path, SnapshotFile::Placement::kNewName, 0, kind, !ourOptions.myWithDebugger);
  }
  // The console says where the snapshot went, or that it was lost (the exit
  // status cannot tell), once: its name holds the second and the pid, and a
  // number when the name was taken, so the user cannot know it beforehand.
  FILE* console = ourOptions.myQuiet ? nullptr : stderr;
  if (outcome.error.empty()) {
    Logger::message(Logger::asOneLine(KString("snapshot on exit captured: ") + outcome.path), console);
    return;
  }
  Logger::message(
      Logger::asOneLine(KString("snapshot on exit failed: ") + outcome.path + ": " + outcome.describeFailure()),
      console);
}

void JNICALL Java_com_corvane_runtime_Core_writeTables(JNIEnv* jni, jclass, jint socket, jint tableMask,
                                                       jint tableIdBound, jintArray sinceStamps) {
  // The allocator table (the allocation-tag pool) has no serialised form:
  // a request for it is served without it.
  tableMask &= ~TableSet::kAllocatorTableBit;
  int count = sinceStamps == nullptr ? 0 : jni->GetArrayLength(sinceStamps);
  const char* refusal =
      sinceStamps == nullptr ? "since-stamp array is null" : checkTableStreamRequest(tableMask, tableIdBound, count);
  if (refusal != nullptr) {
    throwIllegalArgument(jni, refusal);
    return;
  }
  std::unique_ptr<int[]> stamps(new int[count > 0 ? count : 1]);
  if (count > 0) jni->GetIntArrayRegion(sinceStamps, 0, count, stamps.get());

  KString error = streamTables(jni, socket, tableMask, tableIdBound, stamps.get());
  // A lost or short send has broken the stream's framing: the Java side
  // must not take the transfer as done.
  if (!error.empty()) throwException(jni, (KString("table stream not sent: ") + error.c_str()).c_str());
}

jboolean JNICALL Java_com_corvane_runtime_Core_findSnapshot(JNIEnv* jni, jclass, jstring name) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  return findSnapshot(createUTFKStringFromJString(jni, name)) ? JNI_TRUE : JNI_FALSE;
}
