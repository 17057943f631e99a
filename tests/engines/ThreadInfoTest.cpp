#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "database/ExceptionIndex.h"
#include "database/J2EEIndex.h"
#include "database/MonitorIndex.h"
#include "database/StringPool.h"
#include "database/ThreadFrameIndex.h"
#include "engines/CPUSampler.h"
#include "engines/HeldThreadRef.h"
#include "tests/support/EngineTestSupport.h"

namespace {

class ThreadInfoTest : public EngineTest {
 protected:
  void TearDown() override {
    for (ThreadInfo* t : myLive) delete t;
    EngineTest::TearDown();
  }

  ThreadInfo* startThread(const char* name) {
    auto* t = new ThreadInfo(name, "main", 77);
    t->onThreadStart();
    myLive.push_back(t);
    return t;
  }

  // Starts count threads and ends them in order; returns their TRNs.
  std::vector<int> runThreads(int count) {
    std::vector<int> trns;
    for (int i = 0; i < count; i++) {
      ThreadInfo* t = startThread(("worker-" + std::to_string(i)).c_str());
      trns.push_back(t->myTRN);
      endThread(t);
    }
    return trns;
  }

  void endThread(ThreadInfo* t) {
    t->onThreadEnd();
    for (auto it = myLive.begin(); it != myLive.end(); ++it) {
      if (*it == t) {
        myLive.erase(it);
        break;
      }
    }
    delete t;
  }

  static const ThreadRecord* recordOfTRN(int trn) {
    for (int i = 0; i < ourDB->threadTable->getCapacity(); i++) {
      const ThreadRecord* r = ourDB->threadTable->findRecord(i);
      if (r != nullptr && r->trn == trn) return r;
    }
    return nullptr;
  }

  static bool isMerged(int trn) { return recordOfTRN(trn)->indexForTFI == 0; }

  std::vector<ThreadInfo*> myLive;
};

TEST_F(ThreadInfoTest, PseudoThreadsComeFirstAndNumbersFollow) {
  EXPECT_EQ(ourOldestDeadThreads->myTRN, 1);
  EXPECT_EQ(ourOldestDeadThreads->myIndexForTFI, 1);
  EXPECT_EQ(ourVMStartThread->myTRN, 2);
  EXPECT_STREQ(ourOldestDeadThreads->getThreadName(), "<Oldest dead threads>");
  EXPECT_STREQ(ourVMStartThread->getThreadName(), "VM Start");
  EXPECT_EQ(ourAllThreadInfos.size(), 0);

  ourDB->myCurrentStamp = 6;
  ThreadInfo* t = startThread("worker");
  EXPECT_EQ(t->myTRN, 3);
  EXPECT_EQ(t->myCurrentFrame, -1);
  EXPECT_TRUE(ourAllThreadInfos.contains(t));
  const ThreadRecord* record = ourDB->threadTable->findRecord(t->myThreadRecordIndex);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(text(record->nameSid), "worker");
  EXPECT_STREQ(text(record->groupSid), "main");
  EXPECT_EQ(record->indexForTFI, t->myIndexForTFI);
  EXPECT_EQ(record->trn, 3);
  EXPECT_EQ(record->nativeId, 77);
  EXPECT_EQ(record->stamp, 6);

  ThreadInfo unnamed(nullptr, nullptr, 0);
  EXPECT_STREQ(unnamed.getThreadName(), "");
}

// Names decide which threads are left out, and no name makes the
// calibration thread: that one is known by what it does (the measuring
// native marks its own thread), so an application thread under the
// calibration thread's name keeps its rows.
TEST_F(ThreadInfoTest, NamesDecideWhichThreadsAreLeftOut) {
  struct Case {
    const char* name;
    bool disabled;
  } cases[] = {
      {"CVPAgent-CPUSampler", true},
      {"CVPAgent-OOMESnapshotDetector", true},
      {"CVPAgent-Calibration", true},
      {"(GC Main Thread)", true},
      {"cvpagent-CPUSampler", false},
      {"CVPAgent", false},
      {"(gc main thread)", false},
      {"main", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThreadInfo::isIgnoredThreadName(c.name), c.disabled) << (c.name ? c.name : "null");
    ThreadInfo t(c.name, nullptr, 0);
    EXPECT_EQ(t.myDisabled, c.disabled);
    EXPECT_FALSE(t.myCalibrationThread) << (c.name ? c.name : "null");
  }
}

TEST_F(ThreadInfoTest, WhileModesRunEndedThreadsMergeInBatchesKeepingTheNewest50) {
  ourStatus = INITIAL_STATUS;
  std::vector<int> trns = runThreads(60);
  EXPECT_EQ(ourDeadThreadTRNs.size(), 60);
  EXPECT_FALSE(isMerged(trns[0]));

  std::vector<int> more = runThreads(1);  // the 61st
  EXPECT_EQ(ourDeadThreadTRNs.size(), 50);
  for (int i = 0; i < 11; i++) EXPECT_TRUE(isMerged(trns[i])) << i;
  EXPECT_FALSE(isMerged(trns[11]));
  EXPECT_EQ(ourDeadThreadTRNs.get(0), trns[11]);

  runThreads(10);
  EXPECT_EQ(ourDeadThreadTRNs.size(), 60);
  EXPECT_FALSE(isMerged(trns[11]));
  runThreads(1);
  EXPECT_EQ(ourDeadThreadTRNs.size(), 50);
  EXPECT_TRUE(isMerged(trns[21]));
  EXPECT_FALSE(isMerged(trns[22]));
}

TEST_F(ThreadInfoTest, WithEverythingOffEarlierDeadThreadsStayUnmerged) {
  std::vector<int> early = runThreads(30);
  ourStatus = 0;
  std::vector<int> later = runThreads(50);  // queue: 80
  EXPECT_EQ(ourDeadThreadWindowStart, 30);
  EXPECT_EQ(ourDeadThreadTRNs.size(), 80);
  runThreads(1);  // 81: one merge, the first after the window
  EXPECT_EQ(ourDeadThreadTRNs.size(), 80);
  EXPECT_TRUE(isMerged(later[0]));
  EXPECT_FALSE(isMerged(later[1]));
  for (int trn : early) EXPECT_FALSE(isMerged(trn));
  runThreads(1);
  EXPECT_TRUE(isMerged(later[1]));
  EXPECT_FALSE(isMerged(later[2]));
}

TEST_F(ThreadInfoTest, MergedThreadsHandTheirRowsToTheOldestDeadThreads) {
  std::vector<ThreadInfo*> threads;
  for (int i = 0; i < 61; i++) threads.push_back(startThread("t"));
  CPUProfilingRecord* cpu = threads[0]->getCPUProfilingRecord(42, true);
  cpu->time = 1234;
  cpu->count = 3;
  cpu->stamp = ourDB->myCurrentStamp;
  // The 61st end merges the 11 oldest; their numbers are released in order.
  int lastReleased = threads[10]->myIndexForTFI;
  for (ThreadInfo* t : threads) endThread(t);

  const CPUProfilingRecord* merged = ourOldestDeadThreads->getCPUProfilingRecord(42, false);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->time, 1234);
  EXPECT_EQ(merged->count, 3);
  // A freed number is the next one a new thread gets.
  EXPECT_EQ(startThread("new")->myIndexForTFI, lastReleased);
}

// A server's one-request virtual threads: no row until something is
// recorded for one; once its rows are folded its "thread" row goes too, and
// the next thread reuses it, so the table stays as large as the 50 newest
// ended threads and the live ones make it. A platform thread's row stays.
TEST_F(ThreadInfoTest, VirtualThreadsGetRowsAtTheirFirstRecordAndLeaveNoneOnceFolded) {
  ourStatus = CPU_TIMES_BIT;
  ThreadInfo* platform = startThread("platform");
  const int platformTRN = platform->myTRN;
  endThread(platform);
  const int rowsBefore = ourDB->threadTable->getIndexPool().peekNextIndex();
  std::vector<ThreadInfo*> threads;
  for (int i = 0; i < 61; i++) {
    auto* t = new ThreadInfo(ThreadInfo::WithoutRows{});
    myLive.push_back(t);
    threads.push_back(t);
  }
  EXPECT_EQ(ourDB->threadTable->getIndexPool().peekNextIndex(), rowsBefore);
  EXPECT_FALSE(threads[0]->hasRows());
  EXPECT_EQ(threads[0]->getCPUProfilingRecord(42, false), nullptr);
  EXPECT_FALSE(ourVirtualThreadInfos.contains(threads[0]));

  CPUProfilingRecord* cpu = threads[0]->getCPUProfilingRecord(42, true);
  ASSERT_NE(cpu, nullptr);
  cpu->time = 1234;
  cpu->stamp = ourDB->myCurrentStamp;
  EXPECT_TRUE(threads[0]->hasRows());
  EXPECT_TRUE(ourVirtualThreadInfos.contains(threads[0]));
  const ThreadRecord* row = recordOfTRN(threads[0]->myTRN);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->nativeId, 0);
  EXPECT_EQ(row->indexForTFI, threads[0]->myIndexForTFI);
  const int firstRow = threads[0]->myThreadRecordIndex;
  // A row a sample made waits for its name; the first exception brings it,
  // read before the lock, and it is read once.
  EXPECT_STREQ(threads[0]->getThreadName(), "");
  EXPECT_TRUE(threads[0]->waitsForName());
  ASSERT_TRUE(threads[0]->ensureRows("vt-request-1"));
  EXPECT_STREQ(threads[0]->getThreadName(), "vt-request-1");
  EXPECT_FALSE(threads[0]->waitsForName());
  ASSERT_TRUE(threads[1]->ensureRows("vt-request-2"));
  EXPECT_STREQ(threads[1]->getThreadName(), "vt-request-2") << "a row made with its name";
  EXPECT_FALSE(threads[1]->waitsForName());
  for (ThreadInfo* t : threads) ASSERT_TRUE(t->ensureRows());

  // The 60th end folds the 11 oldest: the platform thread and 10 virtual.
  std::vector<int> trns;
  for (ThreadInfo* t : threads) {
    trns.push_back(t->myTRN);
    endThread(t);
  }
  const CPUProfilingRecord* merged = ourOldestDeadThreads->getCPUProfilingRecord(42, false);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->time, 1234);
  for (int i = 0; i < 61; i++) {
    EXPECT_EQ(recordOfTRN(trns[i]) == nullptr, i < 10) << "thread " << i;
  }
  EXPECT_LT(ourDB->threadTable->getRecord(firstRow)->stamp, 0);
  ASSERT_NE(recordOfTRN(platformTRN), nullptr);
  EXPECT_TRUE(isMerged(platformTRN));
  // A freed row is the next one a thread gets.
  auto* next = new ThreadInfo(ThreadInfo::WithoutRows{});
  myLive.push_back(next);
  ASSERT_TRUE(next->ensureRows());
  EXPECT_LT(next->myThreadRecordIndex, rowsBefore + 10);
}

// The agent timing its own calls is no part of the profile: the calibration
// thread's end takes its rows away instead of queueing them for the oldest
// dead threads, and leaves the other threads' rows alone.
TEST_F(ThreadInfoTest, TheCalibrationThreadLeavesNoRowBehind) {
  ThreadInfo* calibration = startThread("any name");
  calibration->myCalibrationThread = true;  // as the measuring native marks it
  ThreadInfo* worker = startThread("CVPAgent-Calibration");
  const int calibrationTRN = calibration->myTRN;
  const int calibrationIndex = calibration->myIndexForTFI;
  for (ThreadInfo* t : {calibration, worker}) {
    for (int frame : {5, 6}) {
      CPUProfilingRecord* cpu = t->getCPUProfilingRecord(frame, true);
      cpu->time = 100;
      cpu->count = 2;
      cpu->stamp = ourDB->myCurrentStamp;
    }
  }
  const int calibrationRow = ourDB->threadFrameIndex->getTFI(calibrationIndex, 5, false);
  ASSERT_GE(calibrationRow, 0);
  ourDB->myCurrentStamp = 8;
  endThread(calibration);

  EXPECT_EQ(recordOfTRN(calibrationTRN), nullptr) << "its \"thread\" row is deleted";
  EXPECT_EQ(ourDB->threadFrameIndex->getTFI(calibrationIndex, 5, false), -1);
  EXPECT_EQ(ourDB->threadFrameTable->getRecordModificationStamp(calibrationRow), -8);
  EXPECT_EQ(ourDB->cpuProfilingTable->getRecordModificationStamp(calibrationRow), -8);
  EXPECT_EQ(ourOldestDeadThreads->getCPUProfilingRecord(5, false), nullptr) << "nothing folded";
  EXPECT_TRUE(std::find(ourDeadThreadTRNs.data(), ourDeadThreadTRNs.data() + ourDeadThreadTRNs.size(),
                        calibrationTRN) == ourDeadThreadTRNs.data() + ourDeadThreadTRNs.size());
  EXPECT_EQ(worker->getCPUProfilingRecord(5, false)->time, 100);
  EXPECT_EQ(startThread("next")->myIndexForTFI, calibrationIndex) << "its thread number is free again";

  const int workerTRN = worker->myTRN;
  endThread(worker);
  EXPECT_NE(recordOfTRN(workerTRN), nullptr) << "a thread under the calibration thread's name keeps its row";
}

TEST_F(ThreadInfoTest, UnusedStringsAreCollectedAtThe1stAnd101stThreadEnd) {
  ourDB->stringPool->getDBIndex("garbage-1", true);
  runThreads(1);
  EXPECT_EQ(ourDB->stringPool->getDBIndex("garbage-1", false), 0);

  ourDB->stringPool->getDBIndex("garbage-2", true);
  runThreads(99);
  EXPECT_NE(ourDB->stringPool->getDBIndex("garbage-2", false), 0);
  runThreads(1);  // the 101st
  EXPECT_EQ(ourDB->stringPool->getDBIndex("garbage-2", false), 0);
  // Names of dead threads are still referenced by their records.
  EXPECT_NE(ourDB->stringPool->getDBIndex("worker-0", false), 0);
}

// The merge reads the "thread" rows of the threads it merges, not the
// whole table. Every table must end as the walk over the whole table left
// it: the oldest dead threads' new thread-frame ids follow the order of the
// rows, which is not the order in which threads end. The walk is the
// reference here.
class DeadThreadMergeTest : public ThreadInfoTest {
 protected:
  // The thread end as it was, with the merge walking the whole table.
  static void endByWholeTableWalk(ThreadInfo* t) {
    if (ourStatus != 0) {
      ourDeadThreadWindowStart = 0;
    } else if (ourDeadThreadWindowStart == 0) {
      ourDeadThreadWindowStart = ourDeadThreadTRNs.size();
    }
    ourDeadThreadTRNs.add(t->myTRN);
    ourAllThreadInfos.remove(t);
    if (ourDeadThreadTRNs.size() > 60) {
      KSet<int> trns(100);
      for (int i = ourDeadThreadWindowStart; i < ourDeadThreadTRNs.size() - 50; i++) trns.add(ourDeadThreadTRNs.get(i));
      if (trns.size() > 0) {
        ourDB->exceptionIndex->mergeExceptionIndex(&trns, ourOldestDeadThreads->myTRN);
        ourDB->monitorIndex->mergeMonitorIndex(&trns, ourOldestDeadThreads->myTRN);
        ourDB->j2eeIndex->mergeJ2EEIndex(&trns, ourOldestDeadThreads->myTRN);
        for (int i = 0; i < ourDB->threadTable->getCapacity(); i++) {
          ThreadRecord* record = ourDB->threadTable->findRecord(i);
          if (record == nullptr || !trns.contains(record->trn)) continue;
          ourDB->threadFrameIndex->changeThread(record->indexForTFI, ourOldestDeadThreads->myIndexForTFI,
                                                ourOldestDeadThreads->myNeedsWallTimeCorrection);
          ThreadInfo::ourIndexForTFIPool.releaseIndex(record->indexForTFI);
          record->indexForTFI = 0;
          record->stamp = ourDB->myCurrentStamp;
        }
        ourDeadThreadTRNs.removeRange(ourDeadThreadWindowStart, ourDeadThreadWindowStart + trns.size());
      }
    }
    if (ourEndedThreadCount++ % 100 == 0) ourDB->stringPool->collectGarbageStrings();
  }

  struct Tables {
    std::vector<std::tuple<int, int, int, int>> threads;  // row, trn, indexForTFI, stamp
    std::vector<std::tuple<int, int, int, int>> frames;   // tfi, indexForTFI, frame, stamp
    std::vector<std::tuple<int, int64_t, int64_t, int>> cpu, alloc;
    std::vector<std::tuple<int, int, int, int64_t, int64_t, int>> j2ee;
    bool operator==(const Tables& o) const {
      return threads == o.threads && frames == o.frames && cpu == o.cpu && alloc == o.alloc && j2ee == o.j2ee;
    }
  };

  // Threads with rows at overlapping frames start and end in a shuffled
  // order, new ones starting in between, on a fresh database.
  Tables churn(bool byWholeTable) {
    for (ThreadInfo* t : myLive) delete t;
    myLive.clear();
    EngineTest::TearDown();
    EngineTest::SetUp();
    std::mt19937 random(5);
    std::vector<ThreadInfo*> running;
    for (int step = 0; step < 400; step++) {
      ourDB->myCurrentStamp = 10 + step;
      // A stretch with everything off: threads queue behind the window,
      // and are merged in one batch once a mode runs again.
      ourStatus = step >= 150 && step < 250 ? 0 : INITIAL_STATUS;
      if (running.size() < 30 || random() % 2 == 0) {
        ThreadInfo* t = startThread("w");
        for (int k = 0; k < 4; k++) {
          const int frame = 1 + static_cast<int>(random() % 50);
          CPUProfilingRecord* cpu = t->getCPUProfilingRecord(frame, true);
          cpu->time += 1 + random() % 1000;
          cpu->count += 1;
          cpu->stamp = ourDB->myCurrentStamp;
          if (k == 0) {
            AllocInfoRecord* alloc = t->getAllocInfo(frame);
            alloc->count += 1;
            alloc->bytes += 16;
            alloc->stamp = ourDB->myCurrentStamp;
            J2EERecord* call = t->getJ2EERecord(1 + static_cast<int>(random() % 3), 2, frame);
            call->count += 1;
            call->time += 5;
            call->stamp = ourDB->myCurrentStamp;
          }
        }
        running.push_back(t);
      } else {
        const size_t victim = random() % running.size();
        ThreadInfo* t = running[victim];
        running.erase(running.begin() + victim);
        if (byWholeTable) {
          endByWholeTableWalk(t);
          myLive.erase(std::find(myLive.begin(), myLive.end(), t));
          delete t;
        } else {
          endThread(t);
        }
      }
    }
    Tables tables;
    ourDB->threadTable->getRecords().forEachAllocated([&](int i, const ThreadRecord& r) {
      if (r.stamp != 0) tables.threads.emplace_back(i, r.trn, r.indexForTFI, r.stamp);
    });
    ourDB->threadFrameTable->getRecords().forEachAllocated([&](int i, const ThreadFrameRecord& r) {
      if (r.stamp != 0) tables.frames.emplace_back(i, r.indexForTFI, r.frame, r.stamp);
    });
    ourDB->cpuProfilingTable->getRecords().forEachAllocated([&](int i, const CPUProfilingRecord& r) {
      if (r.stamp != 0) tables.cpu.emplace_back(i, r.time, r.count, r.stamp);
    });
    ourDB->allocInfoTable->getRecords().forEachAllocated([&](int i, const AllocInfoRecord& r) {
      if (r.stamp != 0) tables.alloc.emplace_back(i, r.count, r.bytes, r.stamp);
    });
    ourDB->j2eeTable->getRecords().forEachAllocated([&](int i, const J2EERecord& r) {
      if (r.stamp != 0) tables.j2ee.emplace_back(i, r.trn, r.frame, r.time, r.count, r.stamp);
    });
    return tables;
  }
};

TEST_F(DeadThreadMergeTest, RowsAreThoseOfAWalkOverTheWholeThreadTable) {
  const Tables reference = churn(true);
  const Tables merged = churn(false);
  EXPECT_GT(std::count_if(merged.threads.begin(), merged.threads.end(),
                          [](const auto& t) { return std::get<2>(t) == 0; }),
            50)
      << "many threads were merged";
  EXPECT_TRUE(merged == reference);
}

// A collection walks every row that can hold a string id; the "thread"
// table alone gains one per thread that ever ran. Once the walk is long,
// collections space out so that each thread end's share of it stays the
// same.
TEST_F(ThreadInfoTest, StringCollectionsSpaceOutAsTheRowsTheyWalkGrow) {
  for (int i = 1; i <= 400000; i += 256) ourDB->methodTable->getRecord(i)->stamp = 1;  // a long run's rows
  const int64_t work = ourDB->stringPool->getCollectionWork();
  ASSERT_GE(work, 400000);
  runThreads(1);  // the first end collects
  ourDB->stringPool->getDBIndex("garbage", true);
  runThreads(100);  // the 101st end
  EXPECT_NE(ourDB->stringPool->getDBIndex("garbage", false), 0);
  runThreads(static_cast<int>(work / 200));
  EXPECT_EQ(ourDB->stringPool->getDBIndex("garbage", false), 0);
}

// A collection walks every row; with no text made since the last one the
// pool is no larger than it left it, and one-request virtual threads
// (unnamed: their names are known texts) end by the million. The due
// collection waits for a thread end after a text was made, and runs there.
TEST_F(ThreadInfoTest, AStringCollectionWaitsForATextMadeSinceTheLastOne) {
  runThreads(150);  // the names made; collections at the 1st and 101st end
  runThreads(100);  // the 201st end collects what the names since the 101st left
  const uint64_t before = ourDB->stringPool->epoch();
  runThreads(150);  // the same names: the 301st end's collection waits
  EXPECT_EQ(ourDB->stringPool->epoch(), before) << "no collection without a text made";
  ourDB->stringPool->getDBIndex("garbage", true);
  runThreads(1);
  EXPECT_NE(ourDB->stringPool->epoch(), before) << "the waiting collection ran";
  EXPECT_EQ(ourDB->stringPool->getDBIndex("garbage", false), 0);
}

TEST_F(ThreadInfoTest, PerFrameRecordsAndClearing) {
  ThreadInfo* t = startThread("worker");
  EXPECT_EQ(t->getCPUProfilingRecord(9, false), nullptr);
  CPUProfilingRecord* cpu = t->getCPUProfilingRecord(9, true);
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->time, 0);
  EXPECT_EQ(cpu->count, 0);
  EXPECT_EQ(t->getCPUProfilingRecord(9, false), cpu);
  AllocInfoRecord* alloc = t->getAllocInfo(9);
  EXPECT_EQ(alloc, ourDB->allocInfoTable->getRecord(ourDB->threadFrameIndex->getTFI(t->myIndexForTFI, 9, false)));

  J2EERecord* j2ee = t->getJ2EERecord(5, 2, 9);
  ASSERT_NE(j2ee, nullptr);
  EXPECT_EQ(j2ee->trn, t->myTRN);
  EXPECT_EQ(t->getJ2EERecord(5, 2, 9), j2ee);

  t->myCurrentFrame = 9;
  t->myLastCPUTimeNs = 100;
  t->myNeedsWallTimeCorrection = true;
  t->myEntryTimesNs.add(1);
  t->myEntryCounts.add(1);
  t->myFilteredStack.add(true);
  t->myJ2EERecords.add(j2ee);
  t->myJ2EETimesNs.add(1);
  ourDB->myCurrentStamp = 8;
  // As Core.clearCPUData does: the sampler restarts the thread's interval,
  // the thread's own clear forgets the rest.
  CPUSampler::chargeFromNow(t);
  t->clearCPUAndJ2EEInfo();
  EXPECT_EQ(t->myCurrentFrame, -1);
  EXPECT_NE(t->myLastCPUTimeNs, 100) << "the next sample's interval starts at the clear";
  EXPECT_FALSE(t->myNeedsWallTimeCorrection);
  EXPECT_TRUE(t->myEntryTimesNs.empty());
  EXPECT_TRUE(t->myEntryCounts.empty());
  // The filtered-call stack belongs to its thread, which changes it without
  // the lock: clearing asks the owner to empty it at its next traced call.
  EXPECT_EQ(t->myFilteredStack.size(), 1);
  EXPECT_TRUE(t->myFilteredStackResetRequested.load());
  EXPECT_TRUE(t->myJ2EERecords.empty());
  EXPECT_TRUE(t->myJ2EETimesNs.empty());
  EXPECT_EQ(j2ee->stamp, -8);  // the thread's J2EE rows are gone
}

// The open calls' entry times and counts are a thread's CPU or wall clock
// (past 2^31 ns after two seconds) and its invocation counter: whole on
// every build, also where a long has 32 bits.
TEST_F(ThreadInfoTest, OpenCallStacksKeepSixtyFourBitValues) {
  ThreadInfo* t = startThread("long-running");
  const int64_t values[] = {(1LL << 31) + 1, (1LL << 40) + 3, -(1LL << 33)};
  auto roundTrip = [](auto& stack, int64_t value) {
    stack.add(value);
    return static_cast<int64_t>(stack.removeLast());
  };
  for (int64_t value : values) {
    EXPECT_EQ(roundTrip(t->myEntryTimesNs, value), value) << "entry times";
    EXPECT_EQ(roundTrip(t->myEntryCounts, value), value) << "entry counts";
    EXPECT_EQ(roundTrip(t->myJ2EETimesNs, value), value) << "J2EE entry times";
  }
}

// A thread's reference is shared by its ThreadInfo and the sampler's steps
// that use it with ourLock let go (a pass, a young look): whoever lets go
// last, and only that one, gets it back to delete, whether that is the
// thread's end or a step.
TEST(HeldThreadRefTest, OnlyTheLastHolderToLetGoGetsTheReferenceToDelete) {
  const jthread ref = reinterpret_cast<jthread>(static_cast<intptr_t>(0x40));
  for (int stepHolders : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(stepHolders) + " steps hold it");
    HeldThreadRef* held = HeldThreadRef::adopt(ref);
    for (int i = 0; i < stepHolders; i++) {
      EXPECT_EQ(held->hold(), held);
    }
    for (int i = 0; i <= stepHolders; i++) {
      EXPECT_EQ(held->letGo(), i == stepHolders ? ref : nullptr) << "let-go " << i;
    }
  }
}

}  // namespace
