#include "engines/ClassLoadingProbe.h"

#include <vector>

#include "database/DB.h"
#include "database/StringPool.h"
#include "database/UserTable.h"
#include "engines/ThreadInfo.h"
#include "engines/UserTableRows.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"
#include "foundation/TextUtils.h"

namespace {

constexpr int kClassColumn = 3;
constexpr int kEventColumn = 4;
constexpr jint kNoRow = 0x7fffffff;

// Unloads a prepare lets wait before it flushes them itself: the bound on
// the queue when the sampler thread, which flushes at each of its turns,
// falls behind a thread that loads and drops classes without pause.
constexpr int kUnloadBacklog = 1024;
constexpr int kFlushBatchCapacity = 256;

KImmortal<SynchronizedQueue<int>> ourUnloadedClassStrIDsCell;

// The prepared classes not yet found unloaded, under ourLock.
struct WatchedClass {
  jweak klass;
  int nameID;
};
KImmortal<std::vector<WatchedClass>> ourWatchedClassesCell;
std::vector<WatchedClass>& ourWatchedClasses = ourWatchedClassesCell.myValue;
int ourWatchFailures = 0;  // under ourLock
constexpr int kLoggedWatchFailures = 10;

// Set once per process, under ourLock.
bool ourClassLoadingTableCreated = false;
int ourClassLoadingTableID = 0;

// The string ids of "loaded" and "unloaded" are looked up for every row
// (one hash look-up) rather than kept: an id that no row refers to yet (the
// first rows refused) may be collected by the string pool and handed out
// for another text.

int stringId(const char* text) {
  return ourDB->stringPool->getDBIndex(text, true);
}

// Creates the table on the first call (never again, also when it failed)
// and adds one row through the user-table row creation, which fills
// "uptime_ns" and, with a JNI environment, "thread" and "frame".
void createRow(JNIEnv* jni, int classNameID, int eventNameID) {
  if (!ourClassLoadingTableCreated) {
    ourClassLoadingTableCreated = true;
    ourClassLoadingTableID = ourDB->createUserTableByDescription(ClassLoadingProbe::kTableDescription);
    if (ourClassLoadingTableID < 0) {
      Logger::message(KString("Cannot create the class-loading table (") + KString((long)ourClassLoadingTableID) +
                      "); class loads are not recorded");
    }
  }
  if (ourClassLoadingTableID < 0) {
    return;
  }
  const int row = UserTableRows::createRow(jni, ourClassLoadingTableID, -1, 0);
  if (row == kNoRow || row < 0) {
    return;
  }
  UserTable* table = ourDB->getUserTable(ourClassLoadingTableID);
  KASSERT(table != nullptr);
  KASSERT(table->isColumn(kClassColumn, COLUMN_TYPE_STRING));
  KASSERT(table->isColumn(kEventColumn, COLUMN_TYPE_STRING));
  int* record = table->getRecord(row);
  table->setStringColumn(record, kClassColumn, classNameID);
  table->setStringColumn(record, kEventColumn, eventNameID);
  table->setRecordModificationStamp(row, ourDB->myCurrentStamp);
}

struct ClassName {
  char* myName = nullptr;
  ~ClassName() { delete[] myName; }
};

// Watches the class for its unload; false when the VM has no room for the
// reference (logged a few times). Under ourLock.
bool watch(JNIEnv* jni, jclass klass, int nameID, const char* name) {
  jweak weak = jni->NewWeakGlobalRef(klass);
  if (weak == nullptr) {
    jni->ExceptionClear();  // the agent's failure, not the application's
    if (ourWatchFailures++ < kLoggedWatchFailures) {
      Logger::message(KString("Class Loading: the unload of ") + name + " will not be seen: no weak reference");
    }
    return false;
  }
  ourWatchedClasses.push_back(WatchedClass{weak, nameID});
  return true;
}

}  // namespace

const char* const ClassLoadingProbe::kTableDescription =
    "Class Loading\n5\nuptime_ns\n1\nthread\n0\nframe\n0\nClass\n2\nLoaded or Unloaded\n2\n";

SynchronizedQueue<int>& ClassLoadingProbe::ourUnloadedClassStrIDs = ourUnloadedClassStrIDsCell.myValue;

int ClassLoadingProbe::getTableID() {
  return ourClassLoadingTableID;
}

void ClassLoadingProbe::onClassPrepare(JNIEnv* jni, jclass klass) {
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  check_JVMTI_error(ourJVMTI->GetPhase(&phase));
  if (phase != JVMTI_PHASE_LIVE && phase != JVMTI_PHASE_START) {
    return;
  }
  if (getThreadInfoJVMTI(nullptr) == nullptr) {
    return;
  }
  // The phase can turn dead between the check above and the calls below
  // (the VM shutting down while another thread still prepares classes), so
  // a refused call skips the row; it must never end the application.
  ClassName name;
  {
    KJVMTIMemory<char> signature;
    const jvmtiError named = ourJVMTI->GetClassSignature(klass, signature.receive(), nullptr);
    if (named != JVMTI_ERROR_NONE || signature.get() == nullptr) {
      if (named != JVMTI_ERROR_WRONG_PHASE) {
        Logger::message(KString("Class Loading: a prepared class has no name: ") + jvmtiErrorText(named));
      }
      return;
    }
    name.myName = classSignature2fqName(signature.get());
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  const int nameID = stringId(name.myName);
  // The watch keeps the id until the unload is recorded, out of the
  // collector's sight; without a "loaded" row (refused, or no table) no
  // record holds it either.
  ourDB->stringPool->pin(nameID);
  createRow(jni, nameID, stringId("loaded"));
  if (!watch(jni, klass, nameID, name.myName)) {
    ourDB->stringPool->unpin(nameID);  // no unload will come for it
  }
  if (ourUnloadedClassStrIDs.size() >= kUnloadBacklog) {
    flushUnloadedClassesToDB();
  }
}

void ClassLoadingProbe::noticeUnloadedClasses(JNIEnv* jni) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  std::vector<WatchedClass>& watched = ourWatchedClasses;
  size_t kept = 0;
  for (size_t i = 0; i < watched.size(); i++) {
    const WatchedClass entry = watched[i];
    if (jni->IsSameObject(entry.klass, nullptr)) {
      jni->DeleteWeakGlobalRef(entry.klass);
      ourUnloadedClassStrIDs.add(entry.nameID);
    } else {
      watched[kept++] = entry;
    }
  }
  watched.resize(kept);
}

int ClassLoadingProbe::getWatchedCount() {
  LockHolder holder(&ourLock, LOCK_PLACE);
  return static_cast<int>(ourWatchedClasses.size());
}

void ClassLoadingProbe::flushUnloadedClassesToDB() {
  LockHolder holder(&ourLock, LOCK_PLACE);
  // Whole batches: unloads that arrive while the rows are made are taken by
  // the next turn of the loop, as a flush takes every unload queued before it
  // ends.
  KVector<int> batch(kFlushBatchCapacity);
  while (ourUnloadedClassStrIDs.takeAll(&batch)) {
    const int unloadedID = stringId("unloaded");
    for (int i = 0; i < batch.size(); i++) {
      const int nameID = batch.get(i);
      createRow(nullptr, nameID, unloadedID);
      ourDB->stringPool->unpin(nameID);  // the row, when made, holds it now
    }
    batch.removeRange(0, batch.size());
  }
}

void ClassLoadingProbe::flushPendingUnloads() {
  if (ourUnloadedClassStrIDs.size() > 0) {
    flushUnloadedClassesToDB();
  }
}
