// Wall-time correction: every frame of a queued thread ends up with at
// least the sum of its children's times, children first.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "database/ThreadFrameIndex.h"
#include "engines/KFrameStorage.h"
#include "engines/WallTimeCorrector.h"
#include "tests/support/EngineTestSupport.h"

namespace {

class WallTimeCorrectorTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    myThread = new ThreadInfo("T", "main", 0);
  }
  void TearDown() override {
    delete myThread;
    EngineTest::TearDown();
  }

  int frameUnder(int parent, const char* name) {
    return ourFrameStorage.getChild(parent, KMethod::getByName(name, "()V", "Cls"));
  }
  void setTime(int frame, int64_t ns, int stamp = 1) {
    CPUProfilingRecord* r = myThread->getCPUProfilingRecord(frame, true);
    r->time = ns;
    r->stamp = stamp;
  }
  const CPUProfilingRecord* at(int frame) { return myThread->getCPUProfilingRecord(frame, false); }

  void correct() {
    myThread->myNeedsWallTimeCorrection = true;
    WallTimeCorrector corrector;
    corrector.scheduleForCorrection(myThread);
    EXPECT_FALSE(myThread->myNeedsWallTimeCorrection);
    corrector.correctWallTimes();
  }

  ThreadInfo* myThread = nullptr;
};

constexpr int64_t kMs = 1000000;

TEST_F(WallTimeCorrectorTest, ParentsAreRaisedToTheirChildrenBottomUpAndRestamped) {
  const int top = frameUnder(0, "top");
  const int p = frameUnder(top, "p");
  const int a = frameUnder(p, "a");
  const int b = frameUnder(p, "b");
  const int sibling = frameUnder(top, "sibling");
  const int leafOnly = frameUnder(sibling, "untimed");  // no row for T
  setTime(top, 10 * kMs);
  setTime(p, 5 * kMs);
  setTime(a, 30 * kMs);
  setTime(b, 2 * kMs);
  setTime(sibling, 4 * kMs);
  (void)leafOnly;
  ourDB->myCurrentStamp = 9;

  correct();

  EXPECT_EQ(at(p)->time, 32 * kMs);
  EXPECT_EQ(at(p)->stamp, 9);
  EXPECT_EQ(at(top)->time, 36 * kMs) << "raised by the corrected P plus the sibling";
  EXPECT_EQ(at(sibling)->time, 4 * kMs);
  EXPECT_EQ(at(sibling)->stamp, 1) << "children without rows: time and stamp kept";
  EXPECT_EQ(at(0), nullptr) << "the root is no call: it gets no row";
}

// A traced call still open books its whole elapsed time when it closes, its
// closed callees' included: raised to them now, it would count them twice.
// The open calls are the innermost frames of the path, one per entry clock.
TEST_F(WallTimeCorrectorTest, OpenTracedCallsAndTheRootAreLeftAsTheyAre) {
  const int outer = frameUnder(0, "outer");  // open, but its entry clock is gone: a rebuilt path
  const int loop = frameUnder(outer, "loop");   // open
  const int query = frameUnder(loop, "query");  // open, innermost
  const int done = frameUnder(query, "done");   // closed
  const int earlier = frameUnder(loop, "earlier");  // closed
  setTime(outer, 1 * kMs);
  setTime(loop, 2 * kMs);  // booked before, at a snapshot
  setTime(done, 7 * kMs);
  setTime(earlier, 20 * kMs);
  myThread->myCurrentFrame = query;
  myThread->myEntryTimesNs.add(100);  // loop
  myThread->myEntryTimesNs.add(200);  // query

  correct();

  EXPECT_EQ(at(query), nullptr) << "open: no row made";
  EXPECT_EQ(at(loop)->time, 2 * kMs) << "open: kept";
  EXPECT_EQ(at(outer)->time, 2 * kMs) << "no entry clock left, so no open call here: raised";
  EXPECT_EQ(at(0), nullptr);

  // Once the calls are closed (booked, as around a snapshot), they are
  // corrected like any frame.
  myThread->myEntryTimesNs.clear();
  correct();
  EXPECT_EQ(at(query)->time, 7 * kMs);
  EXPECT_EQ(at(loop)->time, 27 * kMs);
  EXPECT_EQ(at(outer)->time, 27 * kMs);
  EXPECT_EQ(at(0), nullptr);
  myThread->myCurrentFrame = -1;
}

TEST_F(WallTimeCorrectorTest, FrameAboveItsChildrenKeepsItsTimeButIsRestamped) {
  const int p = frameUnder(0, "p");
  setTime(p, 50 * kMs);
  setTime(frameUnder(p, "a"), 20 * kMs);
  ourDB->myCurrentStamp = 4;
  correct();
  EXPECT_EQ(at(p)->time, 50 * kMs);
  EXPECT_EQ(at(p)->stamp, 4);
}

TEST_F(WallTimeCorrectorTest, NothingQueuedNothingTouchedAndDeepTreesNeedNoRecursion) {
  int frame = 0;
  for (int depth = 0; depth < 200000; depth++) frame = frameUnder(frame, depth % 2 == 0 ? "even" : "odd");
  setTime(frame, 3 * kMs);

  WallTimeCorrector idle;
  idle.scheduleForCorrection(myThread);  // flag not set: not queued
  EXPECT_EQ(idle.getScheduledCount(), 0);
  idle.correctWallTimes();
  EXPECT_EQ(at(0), nullptr);

  correct();
  EXPECT_EQ(at(ourFrameStorage.getFirstChild(0))->time, 3 * kMs) << "the time climbed 200000 levels";
}

// The correction walks only the frames where the queued threads have rows
// and their ancestors. It must leave the rows exactly as a walk over the
// whole tree does (times, stamps, and the thread-frame ids of rows it
// creates, which follow the order of the walk): the whole-tree walk is the
// reference, on random trees with several threads.
class WallTimeCorrectionWalkTest : public EngineTest {
 protected:
  // tfi, thread number, frame, time, stamp of every "cpuprofiling" row.
  using Rows = std::vector<std::tuple<int, int, int, int64_t, int>>;

  static void correctByWholeTreeWalk(const std::vector<int>& indexesForTFI) {
    std::vector<std::pair<int, int>> stack{{0, -2}};  // frame, child being walked (-2: none yet)
    while (!stack.empty()) {
      const auto [frame, child] = stack.back();
      stack.pop_back();
      const int next = child == -2 ? ourFrameStorage.getFirstChild(frame) : ourFrameStorage.getNextSibling(child);
      if (next != -1) {
        stack.push_back({frame, next});
        stack.push_back({next, -2});
        continue;
      }
      if (child == -2 || frame == 0) continue;  // a leaf, or the root, which is no call
      for (int indexForTFI : indexesForTFI) {
        int64_t sum = 0;
        for (int c = ourFrameStorage.getFirstChild(frame); c != -1; c = ourFrameStorage.getNextSibling(c)) {
          const int tfi = ourDB->threadFrameIndex->getTFI(indexForTFI, c, false);
          const CPUProfilingRecord* r = tfi < 0 ? nullptr : ourDB->cpuProfilingTable->findRecord(tfi);
          if (r != nullptr) sum += r->time;
        }
        if (sum == 0) continue;
        CPUProfilingRecord* r = ourDB->cpuProfilingTable->getRecord(ThreadInfo::createTFI(indexForTFI, frame));
        if (sum > r->time) r->time = sum;
        r->stamp = ourDB->myCurrentStamp;
      }
    }
  }

  // A fresh database with a random tree, three threads with rows on random
  // frames, corrected one way or the other.
  Rows corrected(unsigned seed, bool byWholeTree) {
    EngineTest::TearDown();
    EngineTest::SetUp();
    std::mt19937 random(seed);
    std::vector<int> frames{0};
    for (int i = 0; i < 3000; i++) {
      const int parent = frames[random() % frames.size()];
      const std::string name = "m" + std::to_string(random() % 40);
      frames.push_back(ourFrameStorage.getChild(parent, KMethod::getByName(name.c_str(), "()V", "Cls")));
    }
    std::vector<ThreadInfo*> threads;
    std::vector<int> indexes;
    for (int t = 0; t < 3; t++) {
      threads.push_back(new ThreadInfo("T", "main", 0));
      indexes.push_back(threads.back()->myIndexForTFI);
      for (int k = 0; k < 60; k++) {
        CPUProfilingRecord* r = threads.back()->getCPUProfilingRecord(frames[random() % frames.size()], true);
        r->time = static_cast<int64_t>(random() % 1000) * kMs;
        r->stamp = 1;
      }
    }
    ourDB->myCurrentStamp = 7;
    if (byWholeTree) {
      correctByWholeTreeWalk(indexes);
    } else {
      WallTimeCorrector corrector;
      for (ThreadInfo* t : threads) {
        t->myNeedsWallTimeCorrection = true;
        corrector.scheduleForCorrection(t);
      }
      corrector.correctWallTimes();
    }
    Rows rows;
    ourDB->cpuProfilingTable->getRecords().forEachAllocated([&](int tfi, const CPUProfilingRecord& r) {
      const ThreadFrameRecord* link = ourDB->threadFrameTable->findRecord(tfi);
      if (r.stamp != 0) rows.emplace_back(tfi, link->indexForTFI, link->frame, r.time, r.stamp);
    });
    for (ThreadInfo* t : threads) delete t;
    return rows;
  }
};

TEST_F(WallTimeCorrectionWalkTest, RowsAreThoseOfAWalkOverTheWholeTree) {
  for (unsigned seed = 1; seed <= 4; seed++) {
    const Rows reference = corrected(seed, true);
    const Rows walked = corrected(seed, false);
    ASSERT_GT(reference.size(), 180u) << "the walk created rows of ancestors";
    EXPECT_EQ(walked, reference) << "seed " << seed;
  }
}

}  // namespace
