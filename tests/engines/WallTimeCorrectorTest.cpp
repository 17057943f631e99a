// Wall-time correction: every frame of a queued thread ends up with at
// least the sum of its children's times, children first.

#include <gtest/gtest.h>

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
  ASSERT_NE(at(0), nullptr) << "the root gets a row";
  EXPECT_EQ(at(0)->time, 36 * kMs);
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
  EXPECT_EQ(at(0)->time, 3 * kMs) << "the time climbed 200000 levels";
}

}  // namespace
