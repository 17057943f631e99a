/*
 * These tests check how (thread index, frame) pairs map to TFI ids, which are row ids in the
 * thread-frame table and also index the CPU and allocation tables. The helpers book time and
 * allocations through getTFI with creation on, and then sum the rows back, by frame or in total.
 * Most tests fold ended threads with changeThread into the pseudo thread of ourOldestDeadThreads.
 * They check that the sums stay put, that folded rows are deleted and their ids reused, and that a
 * full id pool and a rebuild from damaged rows are handled.
 */
#include <map>
#include <utility>

#include "database/ThreadFrameIndex.h"
#include "tests/support/EngineTestSupport.h"

namespace {

class ThreadFrameIndexTest : public EngineTest {
 protected:
  ThreadFrameIndex& index() { return *ourDB->threadFrameIndex; }

  // The TFI of the pair, created if needed, is used as the row id in the CPU table. The row is
  // stamped with the current stamp.
  void bookTime(int thread, int frame, int64_t time, int64_t count) {
    CPUProfilingRecord* r = ourDB->cpuProfilingTable->getRecord(index().getTFI(thread, frame, true));
    r->time += time;
    r->count += count;
    r->stamp = ourDB->myCurrentStamp;
  }

  // This is the same as bookTime, but it books into the allocation table row at the pair's TFI.
  void bookAllocation(int thread, int frame, int64_t count, int64_t bytes) {
    AllocInfoRecord* r = ourDB->allocInfoTable->getRecord(index().getTFI(thread, frame, true));
    r->count += count;
    r->bytes += bytes;
    r->stamp = ourDB->myCurrentStamp;
  }

  // The == operator lets EXPECT_EQ and EXPECT_TRUE compare all four sums at once.
  struct Totals {
    int64_t time = 0, count = 0, allocations = 0, bytes = 0;
    bool operator==(const Totals& o) const {
      return time == o.time && count == o.count && allocations == o.allocations && bytes == o.bytes;
    }
  };

  // Sums per frame over all live "threadframe" rows, and over all rows.
  std::map<int, Totals> totalsByFrame(int onlyThread = -1) {
    // Rows with a negative stamp count as deleted; folded rows get a stamp of -stamp. An
    // onlyThread of -1 takes every thread. Keying by frame merges the rows of different threads,
    // which is why a fold must leave these sums unchanged.
    std::map<int, Totals> totals;
    for (int tfi = 0; tfi < ourDB->threadFrameTable->getCapacity(); tfi++) {
      const ThreadFrameRecord* row = ourDB->threadFrameTable->findRecord(tfi);
      if (row == nullptr || row->stamp < 0 || (onlyThread >= 0 && row->indexForTFI != onlyThread)) continue;
      Totals& t = totals[row->frame];
      if (const CPUProfilingRecord* cpu = ourDB->cpuProfilingTable->findRecord(tfi)) {
        t.time += cpu->time;
        t.count += cpu->count;
      }
      if (const AllocInfoRecord* alloc = ourDB->allocInfoTable->findRecord(tfi)) {
        t.allocations += alloc->count;
        t.bytes += alloc->bytes;
      }
    }
    return totals;
  }

  // This reads the CPU and allocation tables directly, including the rows of deleted pairs. The
  // sums still match after a fold only if the deleted rows are zeroed, as
  // FoldedRowsAreDeletedAtTheCurrentStamp checks.
  Totals grandTotal() {
    Totals sum;
    for (int tfi = 0; tfi < ourDB->cpuProfilingTable->getCapacity(); tfi++) {
      if (const CPUProfilingRecord* cpu = ourDB->cpuProfilingTable->findRecord(tfi)) {
        sum.time += cpu->time;
        sum.count += cpu->count;
      }
    }
    for (int tfi = 0; tfi < ourDB->allocInfoTable->getCapacity(); tfi++) {
      if (const AllocInfoRecord* alloc = ourDB->allocInfoTable->findRecord(tfi)) {
        sum.allocations += alloc->count;
        sum.bytes += alloc->bytes;
      }
    }
    return sum;
  }

  // This returns the thread index of the pseudo thread that ended threads are folded into.
  int dead() { return ourOldestDeadThreads->myIndexForTFI; }
};

// A lookup with creation off answers -1 for any unknown pair and leaves getAllocatedBytes
// unchanged. A thread index beyond kMaxIndexForTFI answers -1, and so does a negative frame even
// with creation on.
TEST_F(ThreadFrameIndexTest, LookupWithoutCreateNeverAllocates) {
  long before = index().getAllocatedBytes();
  EXPECT_EQ(index().getTFI(7, 3, false), -1);
  EXPECT_EQ(index().getAllocatedBytes(), before);
  ASSERT_GE(index().getTFI(7, 3, true), 0);
  before = index().getAllocatedBytes();
  EXPECT_EQ(index().getTFI(7, 100000, false), -1);
  EXPECT_EQ(index().getTFI(8, 3, false), -1);
  EXPECT_EQ(index().getTFI(ThreadFrameIndex::kMaxIndexForTFI + 1, 3, false), -1);
  EXPECT_EQ(index().getTFI(7, -1, true), -1);
  EXPECT_EQ(index().getAllocatedBytes(), before);
}

// Distinct pairs get distinct ids, and repeating a pair returns its id. The row records the thread
// index, the frame and the stamp that was current when it was created (3).
TEST_F(ThreadFrameIndexTest, EachPairGetsOneRowRecordingThePair) {
  ourDB->myCurrentStamp = 3;
  int a = index().getTFI(500, 12, true);  // far beyond the vector: gap filled
  int b = index().getTFI(501, 12, true);
  int c = index().getTFI(500, 13, true);
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(index().getTFI(500, 12, true), a);
  EXPECT_EQ(index().getTFI(500, 12, false), a);
  EXPECT_EQ(index().getTFI(1, 12, false), -1);
  const ThreadFrameRecord* row = ourDB->threadFrameTable->findRecord(b);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->indexForTFI, 501);
  EXPECT_EQ(row->frame, 12);
  EXPECT_EQ(row->stamp, 3);
  // The CPU and allocation rows are their owners' to create.
  EXPECT_EQ(ourDB->cpuProfilingTable->findRecord(b), nullptr);
}

TEST_F(ThreadFrameIndexTest, FoldingEndedThreadsKeepsTheSumsOfTimeAndCounts) {
  // Three threads with overlapping frames; the dead pseudo thread already
  // holds rows of its own at some of them.
  const int t1 = 11, t2 = 12, t3 = 13;
  // The pseudo thread already owns a row at frame 5, so folding t1 and t2 must add to it rather
  // than create a second row.
  bookTime(dead(), 5, 1000, 1);
  bookTime(t1, 5, 10, 1);
  bookTime(t1, 6, 20, 2);
  bookAllocation(t1, 7, 3, 300);  // allocation only
  bookTime(t2, 5, 40, 4);
  bookAllocation(t2, 5, 1, 16);
  bookTime(t3, 8, 70, 7);
  bookAllocation(t3, 9, 2, 64);

  // Both baselines are taken before any fold, and the per-frame map becomes the expectation for
  // after the folds.
  const Totals before = grandTotal();
  std::map<int, Totals> expected = totalsByFrame();
  ourDB->myCurrentStamp = 20;

  // Per the expectations after it, each fold leaves no live row for the thread, and the grand
  // total does not change.
  index().changeThread(t1, dead(), ourOldestDeadThreads->myNeedsWallTimeCorrection);
  index().changeThread(t2, dead(), ourOldestDeadThreads->myNeedsWallTimeCorrection);
  EXPECT_EQ(grandTotal(), before);
  EXPECT_TRUE(totalsByFrame(t1).empty());
  EXPECT_TRUE(totalsByFrame(t2).empty());
  EXPECT_TRUE(ourOldestDeadThreads->myNeedsWallTimeCorrection);

  // Freed TFIs are handed to the next pairs; the sums stay.
  bookTime(t3, 30, 5, 1);
  bookTime(t3, 31, 6, 1);
  expected[30].time += 5;
  expected[30].count += 1;
  expected[31].time += 6;
  expected[31].count += 1;
  index().changeThread(t3, dead(), ourOldestDeadThreads->myNeedsWallTimeCorrection);

  // After all three folds, every live row belongs to the pseudo thread, which is why it has
  // exactly as many frames as the expectation.
  std::map<int, Totals> after = totalsByFrame();
  EXPECT_EQ(after.size(), expected.size());
  for (const auto& entry : expected) {
    EXPECT_TRUE(after[entry.first] == entry.second) << "frame " << entry.first;
  }
  EXPECT_EQ(totalsByFrame(dead()).size(), expected.size());

  // A folded thread is gone; folding it again changes nothing.
  EXPECT_EQ(index().getTFI(t1, 5, false), -1);
  // Folding t1 again, or folding thread 999 that was never booked, must change neither the rows
  // nor the sums.
  index().changeThread(t1, dead(), ourOldestDeadThreads->myNeedsWallTimeCorrection);
  index().changeThread(999, dead(), ourOldestDeadThreads->myNeedsWallTimeCorrection);
  EXPECT_EQ(totalsByFrame().size(), expected.size());
}

// With every id taken, creating a pair answers -1, and folding an ended
// thread still moves all its sums: the pseudo thread's new rows reuse the
// ids the fold releases.
TEST_F(ThreadFrameIndexTest, ExhaustedPoolRefusesNewPairsButFoldsEndedThreads) {
  const int t = 21;
  bookTime(dead(), 1, 100, 1);
  bookTime(t, 1, 10, 1);
  bookTime(t, 2, 20, 2);
  bookAllocation(t, 3, 4, 64);
  const Totals before = grandTotal();
  // Starting the pool past kMaxRecordIndex leaves no id to hand out, so the requests for new pairs
  // below answer -1.
  ourDB->threadFrameTable->getIndexPool().startFreshAt(kchunk::kMaxRecordIndex + 1);
  EXPECT_EQ(index().getTFI(t, 4, true), -1);
  EXPECT_EQ(index().getTFI(t + 1, 1, true), -1);

  // Thread 21 holds three rows. Frame 1 merges into the pseudo thread's existing row (100 + 10 =
  // 110), while frames 2 and 3 need new pseudo-thread rows and take two of the three released ids.
  // That leaves one id free.
  index().changeThread(t, dead(), ourOldestDeadThreads->myNeedsWallTimeCorrection);
  EXPECT_EQ(grandTotal(), before);
  std::map<int, Totals> folded = totalsByFrame(dead());
  EXPECT_EQ(folded[1].time, 110);
  EXPECT_EQ(folded[2].time, 20);
  EXPECT_EQ(folded[2].count, 2);
  EXPECT_EQ(folded[3].bytes, 64);
  EXPECT_TRUE(totalsByFrame(t).empty());
  // Frame 1 had a pseudo-thread row already: its id is free again.
  EXPECT_EQ(ourDB->threadFrameTable->getIndexPool().getFreeCount(), 1);
}

// The fold deletes a row by giving it a stamp of -7 (the negated current stamp) and a thread index
// of 0, and it zeroes the CPU row. The time moves to the pseudo thread's row, which carries stamp
// 7.
TEST_F(ThreadFrameIndexTest, FoldedRowsAreDeletedAtTheCurrentStamp) {
  const int t = 4;
  bookTime(t, 1, 10, 1);
  int oldTFI = index().getTFI(t, 1, false);
  ourDB->myCurrentStamp = 7;
  index().changeThread(t, dead(), ourOldestDeadThreads->myNeedsWallTimeCorrection);

  const ThreadFrameRecord* row = ourDB->threadFrameTable->findRecord(oldTFI);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->stamp, -7);
  EXPECT_EQ(row->indexForTFI, 0);
  const CPUProfilingRecord* cpu = ourDB->cpuProfilingTable->findRecord(oldTFI);
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->stamp, -7);
  EXPECT_EQ(cpu->time, 0);
  // The pseudo thread's row carries the time, stamped now.
  const CPUProfilingRecord* merged = ourDB->cpuProfilingTable->findRecord(index().getTFI(dead(), 1, false));
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->time, 10);
  EXPECT_EQ(merged->stamp, 7);
  // The released TFI is the next one handed out.
  EXPECT_EQ(index().getTFI(t + 1, 1, true), oldTFI);
}

// The index is rebuilt from table rows alone. A row with a negative thread index and a row with an
// oversized frame are skipped, so only the two valid pairs are indexed and the call returns 2.
TEST_F(ThreadFrameIndexTest, RebuildFromTableKeepsPairsAndSkipsEmptyAndDamagedRows) {
  int a = index().getTFI(2, 10, true);
  int b = index().getTFI(3, 11, true);
  // Rows as a damaged file could hold them.
  int damaged = ourDB->threadFrameTable->getIndexPool().nextIndex();
  ThreadFrameRecord* bad = ourDB->threadFrameTable->getRecord(damaged);
  bad->indexForTFI = -4;
  bad->frame = 1;
  bad->stamp = 1;
  int huge = ourDB->threadFrameTable->getIndexPool().nextIndex();
  ThreadFrameRecord* big = ourDB->threadFrameTable->getRecord(huge);
  big->indexForTFI = 2;
  big->frame = 0x7fffff00;
  big->stamp = 1;

  // The pool still continues after the highest row id, huge + 1, so the skipped rows keep their
  // ids taken and the next new pair gets huge + 1.
  EXPECT_EQ(index().fillIndexFromTable(), 2);
  EXPECT_EQ(index().getTFI(2, 10, false), a);
  EXPECT_EQ(index().getTFI(3, 11, false), b);
  // New TFIs start after the last row in use (the damaged ones count).
  EXPECT_EQ(ourDB->threadFrameTable->getIndexPool().peekNextIndex(), huge + 1);
  EXPECT_EQ(index().getTFI(2, 99, true), huge + 1);
}

}  // namespace
