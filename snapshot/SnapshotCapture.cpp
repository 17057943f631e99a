#include "snapshot/SnapshotCapture.h"

#include <jvmti.h>

#include <cstring>
#include <memory>
#include <new>

#include "database/DB.h"
#include "engines/CPUTracer.h"
#include "engines/ClassLoadingProbe.h"
#include "engines/InstanceCounting.h"
#include "engines/ThreadInfo.h"
#include "foundation/FileUtils.h"
#include "foundation/Globals.h"
#include "foundation/JNIHelpers.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"
#include "foundation/ModifiedUTF8.h"
#include "foundation/SnapshotWriter.h"
#include "snapshot/HeapDump.h"
#include "snapshot/SnapshotDriver.h"
#include "snapshot/SnapshotFile.h"
#include "snapshot/SnapshotHeader.h"

namespace {

// An error of the file's making or placing with the system's reason, when
// the file has one.
KString withReason(const KString& error, const SnapshotFile& file) {
  return error.empty() || file.getReason().empty() ? error : error + ": " + file.getReason();
}

// Suspends the application's other Java threads for its lifetime and
// resumes them, last-suspended first, when it ends. Each suspended thread is
// held by a global reference: with hundreds of threads, local references
// would outgrow the caller's frame while the snapshot is written.
class ThreadSuspension {
 public:
  explicit ThreadSuspension(JNIEnv* jni) : myJNI(jni), mySuspendedCount(0) {}
  ~ThreadSuspension() {
    for (int i = mySuspendedCount - 1; i >= 0; i--) {
      jthread thread = mySuspended[i];
      // A thread that ended while suspended has nothing to resume; a VM
      // that is going away (wrong phase) resumes nothing any more. Any other
      // failure leaves a thread stopped, which the log must show.
      jvmtiError error = ourJVMTI->ResumeThread(thread);
      if (error != JVMTI_ERROR_NONE && error != JVMTI_ERROR_THREAD_NOT_ALIVE && error != JVMTI_ERROR_WRONG_PHASE) {
        Logger::message(KString("snapshot: a suspended thread could not be resumed: ") + jvmtiErrorText(error));
      }
      myJNI->DeleteGlobalRef(thread);
    }
  }
  ThreadSuspension(const ThreadSuspension&) = delete;
  ThreadSuspension& operator=(const ThreadSuspension&) = delete;

  // Empty when every other thread that could be suspended is; else why the
  // suspension stopped (the threads suspended so far are resumed at the end
  // of the scope all the same).
  KString suspendOthers() {
    JNILocalFrame frame(myJNI, JNILocalFrame::kSpare);
    jint count = 0;
    KJVMTIMemory<jthread> threads;
    jvmtiError error = ourJVMTI->GetAllThreads(&count, threads.receive());
    if (error != JVMTI_ERROR_NONE) return KString("listing the threads failed: ") + jvmtiErrorText(error);
    frame.ensure(count);
    // Room for every reference before the first thread stops: a thread
    // suspended without a place to remember it would never run again.
    mySuspended.reset(new (std::nothrow) jthread[count > 0 ? count : 1]);
    if (mySuspended == nullptr) return "suspending the threads failed: out of memory";
    // Threads that share the caller's identity keep running: the caller
    // itself, or every thread without a ThreadInfo when it has none.
    ThreadInfo* caller = getThreadInfoJVMTI(nullptr);
    for (int i = 0; i < count; i++) {
      jthread thread = threads.get()[i];
      if ((ourIsJRockit && isGCMainThread(thread)) || getThreadInfoJVMTI(thread) == caller) continue;
      // Kept before the suspension, so that a thread never stops unheld.
      jthread global = static_cast<jthread>(myJNI->NewGlobalRef(thread));
      if (global == nullptr) {
        myJNI->ExceptionClear();
        return "suspending the threads failed: out of memory";
      }
      error = ourJVMTI->SuspendThread(global);
      if (error == JVMTI_ERROR_NONE) {
        mySuspended[mySuspendedCount++] = global;
        continue;
      }
      myJNI->DeleteGlobalRef(global);
      // Ended since the list was taken, or suspended by someone else (a
      // debugger): not ours to resume.
      if (error == JVMTI_ERROR_THREAD_NOT_ALIVE || error == JVMTI_ERROR_THREAD_SUSPENDED) continue;
      return KString("suspending the threads failed: ") + jvmtiErrorText(error);
    }
    return KString();
  }

 private:
  bool isGCMainThread(jthread thread) {
    jvmtiThreadInfo info;
    if (ourJVMTI->GetThreadInfo(thread, &info) != JVMTI_ERROR_NONE) return false;
    KJVMTIMemory<char> name(info.name);
    myJNI->DeleteLocalRef(info.thread_group);
    myJNI->DeleteLocalRef(info.context_class_loader);
    return name.get() != nullptr && strcmp(name.get(), "(GC Main Thread)") == 0;
  }

  JNIEnv* myJNI;
  std::unique_ptr<jthread[]> mySuspended;
  int mySuspendedCount;
};

// The text a capture ends with when the VM refused a step (usually because
// it is shutting down).
KString captureFailed(const KString& why) {
  Logger::message(KString("snapshot not captured: ") + why);
  return KString("Snapshot not captured: ") + why;
}

}  // namespace

KString snapshotFileName(const KString& path) {
  // After the last separator there is no backslash left to replace.
  int slash = path.lastIndexOf('/');
  int backslash = path.lastIndexOf('\\');
  int last = slash > backslash ? slash : backslash;
  return last < 0 ? path : path.substring(last + 1);
}

SnapshotOutcome captureSnapshotToFile(JNIEnv* jni, const KString& path, SnapshotFile::Placement placement,
                                      int progressSocket, int64_t flags, bool suspendOthers) {
  KASSERT_TEXT(ourJVMTI != nullptr, "ourJVMTI");
  SnapshotOutcome outcome;
  outcome.path = path;
  // A heap dump that walks every object anyway counts them on its way.
  bool dumpCounts = (flags & SnapshotFormat::kFlagHeapDump) != 0 && HeapDump::takesOneWalk();
  InstanceCounting instanceCounting(jni, ourDB, InstanceCounting::kInstanceCountsTableBit,
                                    dumpCounts ? InstanceCounting::kHeapDump : InstanceCounting::kOwnWalk);
  if (instanceCounting.getError() != nullptr) {
    outcome.error = captureFailed(instanceCounting.getError());
    return outcome;
  }

  // Every class unloaded before the snapshot shows in it: looked for before
  // ourLock, as the look asks the VM once per class.
  ClassLoadingProbe::noticeUnloadedClasses(jni);

  LockHolder holder(&ourLock, LOCK_PLACE);
  // Declared before the file: an unfinished file is removed first, then the
  // threads are resumed, then the lock is released.
  ThreadSuspension suspension(jni);
  SnapshotFile file;
  if (!file.create(path.c_str(), placement)) {
    outcome.error = SnapshotFile::kCannotOpen;
    outcome.reason = file.getReason();
    return outcome;
  }
  outcome.path = file.getPath();
  ourSnapshotCount++;

  if (suspendOthers) {
    KString failure = suspension.suspendOthers();
    if (!failure.empty()) {
      outcome.error = captureFailed(failure);
      return outcome;
    }
  }

  // Calls still running appear with their time so far: booked here and
  // reopened at this moment once the file is written.
  OpenTracedCalls openCalls((ourStatus & CPU_COUNTS_BIT) != 0);

  SnapshotWriter writer(file.getFileDescriptor());
  // The name goes into the database's strings, which hold modified UTF-8.
  KString fileName = asModifiedUTF8(snapshotFileName(file.getPath()));
  KString dumpFailure =
      writeSnapshot(jni, ourDB, nullptr, writer, progressSocket, fileName, flags, &instanceCounting);
  writer.flush();
  if (!dumpFailure.empty()) {
    file.commit(dumpFailure.c_str());  // gives the file up
    outcome.error = captureFailed(KString("heap dump: ") + dumpFailure);
    return outcome;
  }
  outcome.error = file.commit(writer.getError());
  outcome.reason = file.getReason();
  outcome.path = file.getPath();  // a numbered name taken meanwhile moves it on
  return outcome;
}

jstring captureSnapshotJVMTI(JNIEnv* jni, jstring path, int progressSocket, int64_t flags, bool suspendOthers) {
  // Converted before the lock: the conversion runs Java code.
  KString bytes;
  if (!javaPathBytes(jni, path, &bytes)) return newStringUTF(jni, SnapshotFile::kCannotOpen);
  SnapshotOutcome outcome =
      captureSnapshotToFile(jni, bytes, SnapshotFile::Placement::kReplace, progressSocket, flags, suspendOthers);
  if (outcome.error.empty()) return nullptr;
  // The caller gets the system's reason too: without it a missing
  // directory and a full disk read alike.
  if (!outcome.reason.empty()) {
    Logger::message(Logger::asOneLine(KString("snapshot not written to ") + outcome.path + ": " +
                                      outcome.describeFailure()));
  }
  return newStringUTF(jni, outcome.describeFailure());
}

KString writeDatabaseSnapshot(JNIEnv* jni, DB* db, const char* path, int64_t flags, int64_t createdTime,
                              const KString& sessionName, const SnapshotStorageTail* storage) {
  static KLock* frontEndWriteLock = new KLock();  // never destroyed: callers may outlive exit handlers
  LockHolder holder(frontEndWriteLock, LOCK_PLACE);
  SnapshotFile file;
  if (path == nullptr) return KString(SnapshotFile::kCannotOpen);
  if (!file.create(path)) return withReason(SnapshotFile::kCannotOpen, file);

  db->myCreated = createdTime;
  db->mySessionName = sessionName;
  SnapshotWriter writer(file.getFileDescriptor());
  KString fileName = asModifiedUTF8(snapshotFileName(KString(path)));
  KString failure = writeSnapshot(jni, db, storage, writer, 0, fileName, flags, nullptr);
  writer.flush();
  if (!failure.empty()) {
    file.commit(failure.c_str());  // gives the file up
    return failure;
  }
  return withReason(file.commit(writer.getError()), file);
}
