#include "snapshot/SnapshotCapture.h"

#include <fcntl.h>
#include <jvmti.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "foundation/JVMTIGlobals.h"
#include "engines/ThreadInfo.h"
#include "database/DB.h"
#include "engines/InstanceCounting.h"
#include "foundation/Globals.h"
#include "foundation/JNIHelpers.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"
#include "foundation/JNILocalFrame.h"
#include "snapshot/SnapshotDriver.h"
#include "snapshot/SnapshotHeader.h"
#include "foundation/SnapshotWriter.h"

namespace {

const char kCannotOpen[] = "Cannot open file to write snapshot";

// Suspends the application's other Java threads for its lifetime and
// resumes them, last-suspended first, when it ends.
class ThreadSuspension {
 public:
  explicit ThreadSuspension(JNIEnv* jni) : myJNI(jni), mySuspended(10) {}
  ~ThreadSuspension() {
    for (int i = mySuspended.size() - 1; i >= 0; i--) {
      jthread thread = mySuspended.get(i);
      // A thread that ended while suspended has nothing to resume; any other
      // failure leaves a thread stopped, which the log must show.
      jvmtiError error = ourJVMTI->ResumeThread(thread);
      if (error != JVMTI_ERROR_NONE && error != JVMTI_ERROR_THREAD_NOT_ALIVE) {
        Logger::message(KString("snapshot: a suspended thread could not be resumed, JVMTI error ") + (int)error);
      }
      myJNI->DeleteLocalRef(thread);
    }
  }
  ThreadSuspension(const ThreadSuspension&) = delete;
  ThreadSuspension& operator=(const ThreadSuspension&) = delete;

  void suspendOthers() {
    jint count = 0;
    KJVMTIMemory<jthread> threads;
    check_JVMTI_error(ourJVMTI->GetAllThreads(&count, threads.receive()));
    // The suspended threads' references live until the resumption, in the
    // caller's frame: make room for them there.
    if (myJNI->EnsureLocalCapacity(count + JNILocalFrame::kSpare) != JNI_OK) myJNI->ExceptionClear();
    // Threads that share the caller's identity keep running: the caller
    // itself, or every thread without a ThreadInfo when it has none.
    ThreadInfo* caller = getThreadInfoJVMTI(nullptr);
    for (int i = 0; i < count; i++) {
      jthread thread = threads.get()[i];
      if ((ourIsJRockit && isGCMainThread(thread)) || getThreadInfoJVMTI(thread) == caller ||
          ourJVMTI->SuspendThread(thread) != JVMTI_ERROR_NONE) {
        myJNI->DeleteLocalRef(thread);
        continue;
      }
      mySuspended.add(thread);
    }
  }

 private:
  bool isGCMainThread(jthread thread) {
    jvmtiThreadInfo info;
    if (ourJVMTI->GetThreadInfo(thread, &info) != JVMTI_ERROR_NONE) return false;
    myJNI->DeleteLocalRef(info.thread_group);
    myJNI->DeleteLocalRef(info.context_class_loader);
    bool gcMain = info.name != nullptr && strcmp(info.name, "(GC Main Thread)") == 0;
    deallocate(info.name);
    return gcMain;
  }

  JNIEnv* myJNI;
  KVector<jthread> mySuspended;
};

}  // namespace

KString snapshotFileName(const KString& path) {
  // After the last separator there is no backslash left to replace.
  int slash = path.lastIndexOf('/');
  int backslash = path.lastIndexOf('\\');
  int last = slash > backslash ? slash : backslash;
  return last < 0 ? path : path.substring(last + 1);
}

SnapshotFileCloser::~SnapshotFileCloser() {
  if (myFd >= 0) close(myFd);
}

int openSnapshotFileForWrite(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  // An existing file keeps its mode on truncation: narrow it as well.
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    Logger::message("snapshot: cannot restrict the file to its owner");
  }
  return fd;
}

jstring captureSnapshotJVMTI(JNIEnv* jni, jstring path, int progressSocket, int64_t flags, bool suspendOthers) {
  KASSERT_TEXT(ourJVMTI != nullptr, "ourJVMTI");
  InstanceCounting instanceCounting(jni, ourDB, InstanceCounting::kInstanceCountsTableBit);

  LockHolder holder(&ourLock, LOCK_PLACE);
  // Declared before the file: the file is closed first, then the threads
  // are resumed, then the lock is released.
  ThreadSuspension suspension(jni);
  KString pathText = createUTFKStringFromJString(jni, path);
  int fd = path == nullptr ? -1 : openSnapshotFileForWrite(pathText.c_str());
  if (fd < 0) return newStringUTF(jni, kCannotOpen);
  SnapshotFileCloser closer(fd);
  ourSnapshotCount++;

  if (suspendOthers) suspension.suspendOthers();

  bool tracing = (ourStatus & CPU_COUNTS_BIT) != 0;
  // GAP(CPU tracing): with tracing on, resetStackTraceForAllThreads() books
  // the open traced calls here and restoreStackTraceForAllThreads() re-opens
  // them after the writing; both arrive with CPU tracing.
  (void)tracing;

  jstring result = nullptr;
  {
    SnapshotWriter writer(fd);
    writeSnapshot(jni, ourDB, nullptr, writer, progressSocket, snapshotFileName(pathText), flags,
                  &instanceCounting);
    writer.flush();
    if (writer.getError() != nullptr) result = newStringUTF(jni, writer.getError());
  }
  return result;
}

KString writeDatabaseSnapshot(JNIEnv* jni, DB* db, const char* path, int64_t flags, int64_t createdTime,
                              const KString& sessionName) {
  static KLock* frontEndWriteLock = new KLock();  // never destroyed: callers may outlive exit handlers
  LockHolder holder(frontEndWriteLock, LOCK_PLACE);
  int fd = path == nullptr ? -1 : openSnapshotFileForWrite(path);
  if (fd < 0) return KString(kCannotOpen);
  SnapshotFileCloser closer(fd);

  db->myCreated = createdTime;
  db->mySessionName = sessionName;
  SnapshotWriter writer(fd);
  writeSnapshot(jni, db, nullptr, writer, 0, snapshotFileName(KString(path)), flags, nullptr);
  writer.flush();
  return writer.getError() == nullptr ? KString() : KString(writer.getError());
}
