#include "engines/ThreadInfo.h"

#include <jvmti.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "database/DB.h"
#include "database/ExceptionIndex.h"
#include "database/J2EEIndex.h"
#include "database/MonitorIndex.h"
#include "database/StringPool.h"
#include "database/ThreadFrameIndex.h"
#include "engines/HeldThreadRef.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

namespace {

constexpr int kStackCapacity = 10;
constexpr int kFilteredStackCapacity = 64;
constexpr int kAllThreadInfosCapacity = 256;
constexpr int kDeadThreadQueueCapacity = 100;
// Once more than kDeadQueueLimit ended threads are queued, all but the
// kDeadQueueKept most recent are merged into ourOldestDeadThreads.
constexpr int kDeadQueueLimit = 60;
constexpr int kDeadQueueKept = 50;
constexpr int kStringCollectionPeriod = 100;
// Rows a collection may walk per thread end before collections space out.
constexpr int kCollectedRowsPerThreadEnd = 200;
// The ended-thread count at whose end the next collection runs, and the
// pool's count of texts made at the last one.
int ourNextStringCollection = 0;
uint64_t ourStringsMadeAtCollection = 0;
// Log lines about an exhausted thread-frame id pool: the first few only.
constexpr int kLoggedTFIPoolFull = 5;
int ourTFIPoolFullCount = 0;

constexpr const char* kIgnoredGCThreadName = "(GC Main Thread)";
constexpr const char* kAgentThreadPrefix = "CVPAgent-";

KImmortal<KSet<ThreadInfo*>> ourAllThreadInfosCell(kAllThreadInfosCapacity);
KImmortal<KSet<ThreadInfo*>> ourVirtualThreadInfosCell(kAllThreadInfosCapacity);
KImmortal<KVector<int>> ourDeadThreadTRNsCell(kDeadThreadQueueCapacity);
KImmortal<KVector<int>> ourDeadThreadRecordIndexesCell(kDeadThreadQueueCapacity);
KImmortal<IndexPool> ourIndexForTFIPoolCell(1);

// The platform thread's own ThreadInfo, for the mount events, which come on
// the carrier's OS thread while the virtual thread is the current thread.
thread_local ThreadInfo* tOSThreadInfo = nullptr;

int stringIdOf(const char* text) {
  return ourDB->stringPool->getDBIndex(text == nullptr ? "" : text, true);
}

void deleteLocalRef(JNIEnv* jni, jobject ref) {
  if (ref != nullptr) {
    jni->DeleteLocalRef(ref);
  }
}

}  // namespace

KSet<ThreadInfo*>& ourAllThreadInfos = ourAllThreadInfosCell.myValue;
KSet<ThreadInfo*>& ourVirtualThreadInfos = ourVirtualThreadInfosCell.myValue;
KVector<int>& ourDeadThreadTRNs = ourDeadThreadTRNsCell.myValue;
KVector<int>& ourDeadThreadRecordIndexes = ourDeadThreadRecordIndexesCell.myValue;
IndexPool& ThreadInfo::ourIndexForTFIPool = ourIndexForTFIPoolCell.myValue;
ThreadInfo* ourOldestDeadThreads = nullptr;
ThreadInfo* ourVMStartThread = nullptr;
int ourDeadThreadWindowStart = 0;
int ourEndedThreadCount = 0;
std::atomic<int> ThreadInfo::ourRunningNumber{0};

namespace {

// The group JVMTI names for every virtual thread, for the row of one made
// without asking.
constexpr const char* kVirtualThreadGroupName = "VirtualThreads";

// Virtual threads that ended without rows, whose ThreadInfos wait for
// freeEndedVirtualThreads: pushed without a lock by the ending threads.
std::atomic<ThreadInfo*> ourEndedWithoutRows{nullptr};
std::atomic<int> ourEndedWithoutRowsCount{0};
// Past this many waiting, an ending thread frees them itself (under
// ourLock) rather than wait for the sampler's thread.
constexpr int kMostEndedWaiting = 4096;

}  // namespace

bool ThreadInfo::isIgnoredThreadName(const char* name) {
  if (name == nullptr) {
    return false;
  }
  return std::strcmp(name, kIgnoredGCThreadName) == 0 ||
         std::strncmp(name, kAgentThreadPrefix, std::strlen(kAgentThreadPrefix)) == 0;
}

ThreadInfo::ThreadInfo(const char* name, const char* groupName, int64_t nativeThreadID)
    : ThreadInfo(name, groupName, nativeThreadID, true) {}

ThreadInfo::ThreadInfo(WithoutRows) : ThreadInfo(nullptr, nullptr, 0, false) {}

ThreadInfo::ThreadInfo(const char* name, const char* groupName, int64_t nativeThreadID, bool withRows)
    : myNativeThreadID(nativeThreadID),
      myVirtual(!withRows),
      myCPUOffsetNs(0),
      myCarrierNativeID(0),
      myMountStartNs(-1),
      myCarryingNs(0),
      myCarryingStartNs(-1),
      myCarryingSequence(0),
      mySampledCarryingNs(-1),
      myCarriedVirtualNs(0),
      myThreadRecordIndex(-1),
      myIndexForTFI(-1),
      myTRN(++ourRunningNumber),
      myEntryTimesNs(kStackCapacity),
      myEntryCounts(kStackCapacity),
      myEntryChildTimesNs(kStackCapacity),
      myJ2EETimesNs(kStackCapacity),
      myJ2EERecords(kStackCapacity),
      myJ2EEStackRun(-1),
      myInvocationCounter(0),
      myCurrentFrame(-1),
      myDisabled(false),
      myCalibrationThread(false),
      myTemporaryEnabled(false),
      myLastCPUTimeNs(kNoCPUReading),
      myLastChargedFrame(0),
      myLastSampleSpacingNs(0),
      myYoungUntilNs(0),
      myYoungFromCPUNs(0),
      myVoluntarySwitches(-1),
      mySampledAsCarrier(false),
      myCarrierAnswer(-1),
      myCarriedCPUNs(0),
      myNeedsWallTimeCorrection(false),
      myCaptureCPUTimeNs(0),
      myCaptureRunStamp(0),
      myCapturePass(0),
      myRunningAtCapture(false),
      myOnCPUAtReading(false),
      myThreadRef(nullptr),
      myKeptStackRunStamp(kNoRunStamp),
      myKeptStackDepth(0),
      myKeptStackInNativeCode(false),
      myKeptStackFrame(-1),
      myKeptStackFilters(0),
      myKeptStackPass(0),
      myCaptureIndex(-1),
      myChargedSamples(0),
      myOffCPUSamples(0),
      myCarriedSamples(0),
      myFilteredStack(kFilteredStackCapacity),
      myFilteredStackResetRequested(false),
      myNameRead(withRows),
      myRowState(withRows ? kHasRows : kNoRowsYet) {
  if (withRows) {
    makeRows(name, groupName);
  }
}

void ThreadInfo::makeRows(const char* name, const char* groupName) {
  KASSERT_OUR_LOCK_HELD();
  myThreadRecordIndex = ourDB->threadTable->getIndexPool().nextIndex();
  myIndexForTFI = ourIndexForTFIPool.nextIndex();
  KASSERT(myThreadRecordIndex >= 0);
  KASSERT(myIndexForTFI >= 0);
  setNameFlags(name);

  ThreadRecord* record = ourDB->threadTable->getRecord(myThreadRecordIndex);
  record->nameSid = stringIdOf(name);
  record->groupSid = stringIdOf(groupName);
  record->indexForTFI = myIndexForTFI;
  record->trn = myTRN;
  record->nativeId = myNativeThreadID;
  record->stamp = ourDB->myCurrentStamp;
}

bool ThreadInfo::ensureRows(const char* name) {
  int state = myRowState.load(std::memory_order_acquire);
  if (state == kHasRows) {
    storeName(name);
    return true;
  }
  KASSERT_OUR_LOCK_HELD();
  // Only a holder of ourLock leaves kNoRowsYet for kMakingRows: the
  // exchange fails only when the thread's own end came first. The rows are
  // made before kHasRows is published, so that the thread itself, which
  // asks hasRows() without the lock, never reads the indices unset; its
  // end, meeting kMakingRows, takes ourLock and so waits for them.
  if (state != kNoRowsYet ||
      !myRowState.compare_exchange_strong(state, kMakingRows, std::memory_order_acq_rel)) {
    return false;
  }
  makeRows("", kVirtualThreadGroupName);
  myVirtual = true;
  myRowState.store(kHasRows, std::memory_order_release);
  onThreadStart();
  storeName(name);
  return true;
}

bool ThreadInfo::endWithoutRows() {
  int state = kNoRowsYet;
  return myRowState.compare_exchange_strong(state, kEndedWithoutRows, std::memory_order_acq_rel);
}

void ThreadInfo::freeEndedVirtualThreads() {
  if (ourEndedWithoutRows.load(std::memory_order_acquire) == nullptr) {
    return;
  }
  // Under ourLock: a pass finds a virtual thread's ThreadInfo through its
  // thread-local storage under ourLock and uses it until it lets go; one
  // taken off that storage before this lock was taken is in no pass's
  // hands any more.
  LockHolder holder(&ourLock, "ThreadInfo(free ended)");
  ThreadInfo* ended = ourEndedWithoutRows.exchange(nullptr, std::memory_order_acq_rel);
  while (ended != nullptr) {
    ThreadInfo* next = ended->myNextEnded;
    delete ended;
    ourEndedWithoutRowsCount.fetch_sub(1, std::memory_order_relaxed);
    ended = next;
  }
}

ThreadInfo::~ThreadInfo() {
  // The thread's rows stay in the database; the stacks free themselves.
}

void ThreadInfo::setNameFlags(const char* name) {
  myDisabled = isIgnoredThreadName(name);
}

void ThreadInfo::onThreadStart() {
  KASSERT_OUR_LOCK_HELD();
  (myVirtual ? ourVirtualThreadInfos : ourAllThreadInfos).add(this);
}

char* ThreadInfo::readName(JNIEnv* jni, jthread thread) {
  jvmtiThreadInfo info;
  std::memset(&info, 0, sizeof(info));
  if (ourJVMTI->GetThreadInfo(thread, &info) != JVMTI_ERROR_NONE) {
    return nullptr;
  }
  deleteLocalRef(jni, info.thread_group);
  deleteLocalRef(jni, info.context_class_loader);
  return info.name;
}

void ThreadInfo::ensureThreadHasName(JNIEnv* jni, jthread thread) {
  if (!hasRows()) {
    return;
  }
  KASSERT_OUR_LOCK_HELD();
  KJVMTIMemory<char> name(readName(jni, thread));
  storeName(name.get());
}

void ThreadInfo::storeName(const char* name) {
  if (name == nullptr || !hasRows()) {
    return;
  }
  KASSERT_OUR_LOCK_HELD();
  myNameRead.store(true, std::memory_order_relaxed);
  ThreadRecord* record = ourDB->threadTable->getRecord(myThreadRecordIndex);
  int nameSid = stringIdOf(name);
  if (nameSid == record->nameSid) {
    return;
  }
  record->nameSid = nameSid;
  record->stamp = ourDB->myCurrentStamp;
  setNameFlags(name);
}

const char* ThreadInfo::getThreadName() const {
  if (!hasRows()) {
    return "";
  }
  const ThreadRecord* thread = ourDB->threadTable->getRecord(myThreadRecordIndex);
  const StringRecord* name = ourDB->stringTable->findRecord(thread->nameSid);
  if (name == nullptr || name->body == nullptr) {
    return "<NULL>";
  }
  return name->body;
}

int ThreadInfo::createTFI(int indexForTFI, int frame) {
  KASSERT_OUR_LOCK_HELD();
  const int tfi = ourDB->threadFrameIndex->getTFI(indexForTFI, frame, true);
  if (tfi < 0 && ourTFIPoolFullCount < kLoggedTFIPoolFull) {
    ++ourTFIPoolFullCount;
    Logger::message(KString("Thread-frame ids exhausted; a sample or allocation is not recorded") +
                        (ourTFIPoolFullCount == kLoggedTFIPoolFull ? " (further ones are not logged)" : ""),
                    nullptr);
  }
  return tfi;
}

CPUProfilingRecord* ThreadInfo::getCPUProfilingRecord(int frame, bool create) {
  if (create ? !ensureRows() : !hasRows()) {
    return nullptr;
  }
  int tfi = create ? createTFI(myIndexForTFI, frame) : ourDB->threadFrameIndex->getTFI(myIndexForTFI, frame, false);
  if (tfi == -1) {
    return nullptr;
  }
  return ourDB->cpuProfilingTable->getRecord(tfi);
}

AllocInfoRecord* ThreadInfo::getAllocInfo(int frame) {
  if (!ensureRows()) {
    return nullptr;
  }
  int tfi = createTFI(myIndexForTFI, frame);
  return tfi < 0 ? nullptr : ourDB->allocInfoTable->getRecord(tfi);
}

J2EERecord* ThreadInfo::getJ2EERecord(int textSid, int j2eeMethodType, int frame) {
  // Its own thread asks: it cannot have ended.
  ensureRows();
  int index = ourDB->j2eeIndex->getIndex(textSid, j2eeMethodType, frame, myTRN);
  return ourDB->j2eeTable->getRecord(index);
}

void ThreadInfo::clearCPUAndJ2EEInfo() {
  KASSERT_OUR_LOCK_HELD();
  myCarriedCPUNs = 0;
  mySampledCarryingNs = -1;
  myCarriedVirtualNs = 0;
  myCurrentFrame = -1;
  myEntryTimesNs.clear();
  myEntryCounts.clear();
  myEntryChildTimesNs.clear();
  // Called for every thread by another one: the owner empties it.
  myFilteredStackResetRequested.store(true, std::memory_order_release);
  myJ2EERecords.clear();
  myJ2EETimesNs.clear();
  ourDB->j2eeIndex->clearThread(myTRN);
  myNeedsWallTimeCorrection = false;
  myChargedSamples = 0;
  myOffCPUSamples = 0;
  myCarriedSamples = 0;
}

namespace {

// Moves the per-thread rows of the dead threads in trns to
// ourOldestDeadThreads and frees their thread-frame index numbers.
// records: their "thread" rows, in any order.
void mergeDeadThreads(KSet<int>& trns, KVector<int>& records) {
  ourDB->exceptionIndex->mergeExceptionIndex(&trns, ourOldestDeadThreads->myTRN);
  ourDB->monitorIndex->mergeMonitorIndex(&trns, ourOldestDeadThreads->myTRN);
  ourDB->j2eeIndex->mergeJ2EEIndex(&trns, ourOldestDeadThreads->myTRN);

  // In the order of the rows, as a walk over the whole table would take
  // them: the pseudo thread's new thread-frame ids follow that order.
  std::sort(records.data(), records.data() + records.size());
  auto* threads = ourDB->threadTable;
  for (int k = 0; k < records.size(); k++) {
    ThreadRecord* record = threads->findRecord(records.get(k));
    if (record == nullptr || trns.get_index(record->trn) < 0) {
      continue;
    }
    KASSERT_TEXT(record->indexForTFI != 0, "record->myIndexForTFI");
    ourDB->threadFrameIndex->changeThread(record->indexForTFI, ourOldestDeadThreads->myIndexForTFI,
                                          ourOldestDeadThreads->myNeedsWallTimeCorrection);
    ThreadInfo::ourIndexForTFIPool.releaseIndex(record->indexForTFI);
    if (record->nativeId == 0) {
      // A virtual thread (a platform thread always has a native id): its
      // row named one of possibly millions of one-request threads, now
      // folded; it goes, and its name with it at the next collection.
      *record = ThreadRecord();
      record->stamp = -ourDB->myCurrentStamp;
      threads->getIndexPool().releaseIndex(records.get(k));
      continue;
    }
    record->indexForTFI = 0;
    record->stamp = ourDB->myCurrentStamp;
  }
}

}  // namespace

void ThreadInfo::onThreadEnd() {
  KASSERT_OUR_LOCK_HELD();
  if (myCalibrationThread) {
    // The agent timing its own traced calls is no part of the profile: the
    // calibration thread's rows go with it, and its time counts nowhere.
    (myVirtual ? ourVirtualThreadInfos : ourAllThreadInfos).remove(this);
    ourDB->threadFrameIndex->dropThread(myIndexForTFI);
    ourIndexForTFIPool.releaseIndex(myIndexForTFI);
    ThreadRecord* record = ourDB->threadTable->getRecord(myThreadRecordIndex);
    *record = ThreadRecord();
    record->stamp = -ourDB->myCurrentStamp;
    return;
  }
  // While any mode or telemetry runs, every queued thread may be merged.
  // Once everything is off, the threads that ended before stay unmerged,
  // so their rows keep their own names for a snapshot taken afterwards.
  if (ourStatus != 0) {
    ourDeadThreadWindowStart = 0;
  } else if (ourDeadThreadWindowStart == 0) {
    ourDeadThreadWindowStart = ourDeadThreadTRNs.size();
  }

  KASSERT(ourDeadThreadRecordIndexes.size() == ourDeadThreadTRNs.size());
  ourDeadThreadTRNs.add(myTRN);
  ourDeadThreadRecordIndexes.add(myThreadRecordIndex);
  (myVirtual ? ourVirtualThreadInfos : ourAllThreadInfos).remove(this);

  if (ourDeadThreadTRNs.size() > kDeadQueueLimit) {
    KSet<int> trns(kDeadThreadQueueCapacity);
    KVector<int> records(kDeadThreadQueueCapacity);
    const int end = ourDeadThreadTRNs.size() - kDeadQueueKept;
    for (int i = ourDeadThreadWindowStart; i < end; i++) {
      trns.add(ourDeadThreadTRNs.get(i));
      records.add(ourDeadThreadRecordIndexes.get(i));
    }
    if (trns.size() > 0) {
      mergeDeadThreads(trns, records);
      ourDeadThreadTRNs.removeRange(ourDeadThreadWindowStart, ourDeadThreadWindowStart + trns.size());
      ourDeadThreadRecordIndexes.removeRange(ourDeadThreadWindowStart, ourDeadThreadWindowStart + trns.size());
    }
  }

  const int ended = ourEndedThreadCount++;
  // With no text made since the last collection the pool is no larger than
  // that one left it, so the walk over every row waits for a thread end
  // after one: one-request virtual threads, unnamed, make none.
  const uint64_t made = ourDB->stringPool->madeCount();
  if (ended == 0 || (ended >= ourNextStringCollection && made != ourStringsMadeAtCollection)) {
    ourStringsMadeAtCollection = made;
    ourDB->stringPool->collectGarbageStrings();
    // A collection walks every row that can hold a string id, the "thread"
    // table's (one per thread that ever ran) among them. Spread over at
    // least as many thread ends as keep each end's share of that walk
    // bounded, it costs a thread end the same after a million threads as
    // after a hundred; the texts it waits longer to free are at most about
    // one per thread end, a small part of the ones it walks.
    const int64_t spread = ourDB->stringPool->getCollectionWork() / kCollectedRowsPerThreadEnd;
    ourNextStringCollection = ended + static_cast<int>(std::min<int64_t>(
                                          std::max<int64_t>(kStringCollectionPeriod, spread), INT32_MAX / 2));
  }
}

ThreadInfo* ThreadInfo::handleThreadStart(JNIEnv* jni, jthread thread, bool isVirtual) {
  if (thread == nullptr) {
    Logger::message(KString("ThreadStart without a thread; event skipped"), nullptr);
    return nullptr;
  }
  if (isVirtual && (ourStatus.load(std::memory_order_relaxed) & CPU_COUNTS_BIT) == 0) {
    // No rows, no lock, no question to JVMTI but the storage: the rows come
    // with the first record (ensureRows). A thread whose storage cannot be
    // set is not profiled, as below.
    ThreadInfo* threadInfo = new ThreadInfo(WithoutRows{});
    if (ourJVMTI->SetThreadLocalStorage(thread, threadInfo) != JVMTI_ERROR_NONE) {
      Logger::message(KString("Cannot keep the state of a starting virtual thread; thread not profiled"), nullptr);
      delete threadInfo;
      return nullptr;
    }
    return threadInfo;
  }
  LockHolder holder(&ourLock, "ThreadInfo(start)");

  jvmtiThreadInfo info;
  std::memset(&info, 0, sizeof(info));
  // The event comes on the starting thread; a virtual one runs on a carrier
  // whose native id is not its own.
  const int64_t nativeID = isVirtual ? 0 : getCurrentThreadNativeID();
  ThreadInfo* threadInfo;
  if (ourJVMTI->GetThreadInfo(thread, &info) == JVMTI_ERROR_NONE) {
    KJVMTIMemory<char> name(info.name);
    KJVMTIMemory<char> groupName;
    jthreadGroup parent = nullptr;
    if (info.thread_group != nullptr) {
      jvmtiThreadGroupInfo groupInfo;
      std::memset(&groupInfo, 0, sizeof(groupInfo));
      if (ourJVMTI->GetThreadGroupInfo(info.thread_group, &groupInfo) == JVMTI_ERROR_NONE) {
        groupName.adopt(groupInfo.name);
        parent = groupInfo.parent;
      }
    }
    deleteLocalRef(jni, info.thread_group);
    deleteLocalRef(jni, info.context_class_loader);
    deleteLocalRef(jni, parent);
    threadInfo = new ThreadInfo(name.get() == nullptr ? "" : name.get(), groupName.get(), nativeID);
  } else {
    threadInfo = new ThreadInfo("", nullptr, nativeID);
  }
  threadInfo->myVirtual = isVirtual;

  jvmtiError error = ourJVMTI->SetThreadLocalStorage(thread, threadInfo);
  if (error != JVMTI_ERROR_NONE) {
    // Without its thread-local value the thread's events cannot find the
    // ThreadInfo, and ThreadEnd could never free it. The thread keeps its
    // "thread" row (with its name) but is not profiled.
    Logger::message(KString("Cannot keep the state of a starting thread (JVMTI error ") +
                        KString((long)error) + "); thread not profiled",
                    nullptr);
    threadInfo->onThreadStart();
    threadInfo->onThreadEnd();
    delete threadInfo;
    return nullptr;
  }
  // Without it the sampler cannot name the thread to a capture; the thread
  // is still recorded otherwise. Virtual threads are never in a capture.
  threadInfo->myThreadRef = isVirtual ? nullptr : HeldThreadRef::make(jni, thread);
  if (!isVirtual && threadInfo->myThreadRef == nullptr) {
    Logger::message(KString("Cannot keep a reference to a starting thread; it is not sampled"), nullptr);
  }
  threadInfo->onThreadStart();
  if (!isVirtual) {
    tOSThreadInfo = threadInfo;
  }
  return threadInfo;
}

void ThreadInfo::listEndedWithoutRows(jthread thread, ThreadInfo* threadInfo) {
  // Nothing was recorded for it and nothing will be: ensureRows now
  // refuses it. Off its storage first, then on the list, so that a pass
  // that finds it is one that took ourLock before it was listed.
  (void)ourJVMTI->SetThreadLocalStorage(thread, nullptr);
  threadInfo->myNextEnded = ourEndedWithoutRows.load(std::memory_order_relaxed);
  while (!ourEndedWithoutRows.compare_exchange_weak(threadInfo->myNextEnded, threadInfo, std::memory_order_release,
                                                    std::memory_order_relaxed)) {
  }
  if (ourEndedWithoutRowsCount.fetch_add(1, std::memory_order_relaxed) + 1 > kMostEndedWaiting) {
    freeEndedVirtualThreads();
  }
}

ThreadInfo::Ending::Ending(JNIEnv* jni, jthread thread, bool isVirtual) : myJNI(jni), myThread(thread) {
  void* value = nullptr;
  if (ourJVMTI->GetThreadLocalStorage(thread, &value) != JVMTI_ERROR_NONE || value == nullptr) {
    return;  // nothing kept for it: nothing to end
  }
  ThreadInfo* threadInfo = static_cast<ThreadInfo*>(value);
  if (isVirtual && threadInfo->endWithoutRows()) {
    listEndedWithoutRows(thread, threadInfo);
    return;
  }
  myInfo = threadInfo;
  myName = readName(jni, thread);
}

ThreadInfo::Ending::~Ending() {
  deallocate(myName);
  if (myFinished) {
    delete myInfo;
  }
}

ThreadInfo* ThreadInfo::Ending::named() {
  KASSERT_OUR_LOCK_HELD();
  if (myInfo != nullptr) {
    myInfo->storeName(myName);
  }
  return myInfo;
}

void ThreadInfo::Ending::finish() {
  KASSERT_OUR_LOCK_HELD();
  if (myInfo == nullptr || myFinished) {
    return;
  }
  ThreadInfo* threadInfo = myInfo;
  jvmtiError error = ourJVMTI->SetThreadLocalStorage(myThread, nullptr);
  // The stale value is never read again: the thread is ending and this was
  // its last event. A thread that ends while the VM shuts down gets here in
  // the dead phase, where HotSpot still reads the value but no longer sets
  // it: nothing is wrong then.
  if (error != JVMTI_ERROR_NONE && error != JVMTI_ERROR_WRONG_PHASE) {
    Logger::message(KString("Cannot clear the state of an ending thread (JVMTI error ") +
                        KString((long)error) + ")",
                    nullptr);
  }
  if (threadInfo->myThreadRef != nullptr) {
    // A step of the sampler that uses the reference with ourLock let go
    // may hold it still: then that step deletes it when it lets go.
    const jthread unheld = threadInfo->myThreadRef->letGo();
    threadInfo->myThreadRef = nullptr;
    if (unheld != nullptr) {
      myJNI->DeleteGlobalRef(unheld);
    }
  }
  if (!threadInfo->myVirtual && tOSThreadInfo == threadInfo) {
    tOSThreadInfo = nullptr;
  }
  threadInfo->onThreadEnd();
  // Out of the live threads and off its storage, under ourLock: no pass
  // can find it once the lock is let go, when the destructor frees it.
  myFinished = true;
}

void ThreadInfo::handleThreadEnd(JNIEnv* jni, jthread thread, bool isVirtual) {
  Ending ending(jni, thread, isVirtual);
  if (ending.info() == nullptr) {
    return;
  }
  LockHolder holder(&ourLock, "ThreadInfo(end)");
  ending.named();
  ending.finish();
}

ThreadInfo* ThreadInfo::ofCurrentOSThread() {
  return tOSThreadInfo;
}

ThreadInfo* getThreadInfoJVMTI(jthread thread) {
  // The phases only move forward: once past the start phase the question
  // need not be asked again (it was one JVMTI call on every JDBC callback).
  static std::atomic<bool> pastStartPhase{false};
  if (pastStartPhase.load(std::memory_order_relaxed)) {
    return getThreadInfoJVMTI(thread, JVMTI_PHASE_LIVE);
  }
  jvmtiPhase phase;
  check_JVMTI_error(ourJVMTI->GetPhase(&phase));
  if (phase == JVMTI_PHASE_LIVE || phase == JVMTI_PHASE_DEAD) {
    pastStartPhase.store(true, std::memory_order_relaxed);
  }
  return getThreadInfoJVMTI(thread, phase);
}

ThreadInfo* getThreadInfoJVMTI(jthread thread, jvmtiPhase phase) {
  if (phase == JVMTI_PHASE_START) {
    return ourVMStartThread;
  }
  void* data = nullptr;
  if (ourJVMTI->GetThreadLocalStorage(thread, &data) != JVMTI_ERROR_NONE) {
    return nullptr;
  }
  return static_cast<ThreadInfo*>(data);
}

void createPseudoThreads() {
  ThreadInfo::ourIndexForTFIPool.guardWithOurLock();
  ourOldestDeadThreads = new ThreadInfo("<Oldest dead threads>", "", 0);
  ourVMStartThread = new ThreadInfo("VM Start", "", 0);
}
