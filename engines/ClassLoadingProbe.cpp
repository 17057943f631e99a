#include "engines/ClassLoadingProbe.h"

#include <atomic>
#include <vector>

#include "database/DB.h"
#include "database/StringPool.h"
#include "database/UserTable.h"
#include "engines/CollectionCount.h"
#include "engines/ThreadInfo.h"
#include "engines/UserTableRows.h"
#include "engines/WeakWatchList.h"
#include "foundation/DebugSwitches.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"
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

// The prepared classes not yet found unloaded: their weak references and
// name ids, under their own lock, which is taken last (inside ourLock at a
// prepare) and never held over a JNI call. One sweep at a time holds the
// turn, through all of its step; no event handler takes it.
KImmortal<KLock> ourWatchLockCell;
KLock& ourWatchLock = ourWatchLockCell.myValue;
KImmortal<KLock> ourSweepTurnCell;
KLock& ourSweepTurn = ourSweepTurnCell.myValue;
KImmortal<WeakWatchList> ourWatchedClassesCell;
WeakWatchList& ourWatchedClasses = ourWatchedClassesCell.myValue;
KImmortal<std::vector<WeakWatchList::Taken>> ourSweepBatchCell;  // under the turn
std::atomic<int> ourWatchFailures{0};
constexpr int kLoggedWatchFailures = 10;

// A table write's look at every class goes on for at most this long: a
// look asks the VM once per class, and beside a System.gc() loop each ask
// waits for a collection's safepoint (classes not asked about by then
// count as loaded, and the log says how many they were).
constexpr int64_t kFullLookBudgetNs = 2000000000;
constexpr size_t kClassesPerAsk = 256;
// The collections counted (CollectionCount::provingEveryFree) before the
// last table write's look that asked about every class; -1 while none has.
// Under the sweep turn.
int64_t ourWholeLookCollections = -1;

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

// A weak reference to the class, by which its unload is seen; null (logged
// a few times) when the VM has no room for one. No lock held: NewWeakGlobalRef
// enters the VM.
jweak newWatch(JNIEnv* jni, jclass klass, const char* name) {
  jweak weak = jni->NewWeakGlobalRef(klass);
  if (weak == nullptr) {
    jni->ExceptionClear();  // the agent's failure, not the application's
    if (ourWatchFailures.fetch_add(1) < kLoggedWatchFailures) {
      Logger::message(KString("Class Loading: the unload of ") + name + " will not be seen: no weak reference");
    }
  }
  return weak;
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
  jweak weak = newWatch(jni, klass, name.myName);
  LockHolder holder(&ourLock, LOCK_PLACE);
  const int nameID = stringId(name.myName);
  createRow(jni, nameID, stringId("loaded"));
  if (weak != nullptr) {
    // The watch keeps the id until the unload is recorded, out of the
    // collector's sight; without a "loaded" row (refused, or no table) no
    // record holds it either.
    ourDB->stringPool->pin(nameID);
    LockHolder watchHolder(&ourWatchLock, LOCK_PLACE);
    ourWatchedClasses.add(weak, nameID);
  }
  if (ourUnloadedClassStrIDs.size() >= kUnloadBacklog) {
    flushUnloadedClassesToDB();
  }
}

ClassLoadingProbe::SweepStep ClassLoadingProbe::sweepStep(JNIEnv* jni, int maxClasses,
                                                          const WeakWatchList::Until& until) {
  TryLockHolder turn(&ourSweepTurn);
  if (!turn.held()) {
    return SweepStep();  // a table write's look runs
  }
  return stepInTurn(jni, maxClasses, until);
}

ClassLoadingProbe::SweepStep ClassLoadingProbe::stepInTurn(JNIEnv* jni, int maxClasses,
                                                           const WeakWatchList::Until& until) {
  return ourWatchedClasses.step(jni, &ourWatchLock, static_cast<size_t>(maxClasses), until,
                                &ourSweepBatchCell.myValue, [](int nameID) { ourUnloadedClassStrIDs.add(nameID); });
}

int ClassLoadingProbe::noticeUnloadedClasses(JNIEnv* jni) {
  KASSERT_TEXT(!ourLock.isHeldByCurrentThread(), "the look for unloaded classes runs outside ourLock");
  LockHolder turn(&ourSweepTurn, LOCK_PLACE);
  // No class unloads but in a collection. Where the count of them proves
  // that none has ended since a look asked about every class (read before
  // that look began: a collection during it moved the count), that look
  // would find nothing more now: every class it asked about was there
  // after the last collection, and every class prepared since is too.
  const int64_t collections = CollectionCount::provingEveryFree(jni);
  if (collections >= 0 && collections == ourWholeLookCollections) {
    if (DebugSwitches::isDebug("sweeps")) {
      Logger::message(KString("table write: no look for unloaded classes, no collection since the last (") +
                          KString(collections) + " counted)",
                      nullptr);
    }
    return 0;
  }
  {
    LockHolder holder(&ourWatchLock, LOCK_PLACE);
    ourWatchedClasses.restartRound();
  }
  // Also at VM death: the exit snapshot looks as any other write.
  WeakWatchList::Until until;
  until.deadlineNs = getTimeNs() + kFullLookBudgetNs;
  bool roundDone = false;
  int asked = 0;
  while (!roundDone && !until.reached()) {
    const SweepStep step = stepInTurn(jni, static_cast<int>(kClassesPerAsk), until);
    roundDone = step.roundDone;
    asked += step.looked;
  }
  if (roundDone) {
    ourWholeLookCollections = collections;
    if (DebugSwitches::isDebug("sweeps")) {
      Logger::message(KString("table write: looked for unloaded classes, ") + KString(asked) + " asked about",
                      nullptr);
    }
    return asked;
  }
  // The rest of the round is left to the sampler thread's sweep.
  size_t left = 0;
  {
    LockHolder holder(&ourWatchLock, LOCK_PLACE);
    left = ourWatchedClasses.size();
  }
  Logger::message(KString("Class Loading: the look for unloaded classes before a table write stopped after ") +
                      KString(static_cast<int64_t>(kFullLookBudgetNs / 1000000)) +
                      " ms (the VM kept it waiting, collecting); up to " + KString(static_cast<int64_t>(left)) +
                      " classes not looked at count as loaded",
                  nullptr);
  return asked;
}

int ClassLoadingProbe::getWatchedCount() {
  LockHolder holder(&ourWatchLock, LOCK_PLACE);
  return static_cast<int>(ourWatchedClasses.size());
}

bool ClassLoadingProbe::roundUnderWay() {
  LockHolder holder(&ourWatchLock, LOCK_PLACE);
  return ourWatchedClasses.inRound();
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
