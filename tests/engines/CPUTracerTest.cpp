// CPU tracing on a real agent database with fixed clocks: what entries and
// exits book, the calibration, filtered calls, threads out of step, and the
// closing and reopening of open calls around snapshots.

#include <initializer_list>
#include <vector>

#include "engines/CPUTracer.h"
#include "engines/ProfilingSettings.h"
#include "tests/support/EngineTestSupport.h"

namespace {

int64_t ourWallNs = 0;
int64_t ourCPUNs = 0;
int64_t wallClock() { return ourWallNs; }
int64_t cpuClock() { return ourCPUNs; }
int64_t otherThreadCPUClock(int64_t) { return ourCPUNs; }
bool alwaysAllowed() { return true; }

class CPUTracerTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CPUTracer::setClocks({wallClock, cpuClock, otherThreadCPUClock});
    CPUTracer::setTracingAllowedQuery(alwaysAllowed);
    CPUTracer::setHandleBadTimes(false);
    ourWallNs = 1000000;
    ourCPUNs = 500000;
    ourCalibration = 0;
    ourStatus = INITIAL_STATUS | CPU_TIMES_BIT | CPU_COUNTS_BIT;
    myThread = startThread("worker");
  }

  void TearDown() override {
    for (ThreadInfo* t : myThreads) {
      t->onThreadEnd();
      delete t;
    }
    CPUTracer::resetClocks();
    CPUTracer::setTracingAllowedQuery(nullptr);
    ourCalibration = 0;
    EngineTest::TearDown();
  }

  ThreadInfo* startThread(const char* name) {
    auto* t = new ThreadInfo(name, "main", 42);
    t->onThreadStart();
    t->myCurrentFrame = 0;  // in step at the root: no real stack to rebuild from
    myThreads.push_back(t);
    return t;
  }

  static int methodNamed(const char* name, int flags = 0) {
    int index = getMethodByName("Lcom/example/App;", name, "()V");
    method(index)->flags |= flags;
    return index;
  }

  void enter(int m, ThreadInfo* t = nullptr) { CPUTracer::methodEntry(nullptr, t ? t : myThread, m); }
  void exit(int m, ThreadInfo* t = nullptr) { CPUTracer::methodExit(t ? t : myThread, m); }

  // The frame of a path of methods below the root (created when missing).
  static int path(std::initializer_list<int> methods) {
    int frame = 0;
    for (int m : methods) frame = ourFrameStorage.getChild(frame, m);
    return frame;
  }

  CPUProfilingRecord row(int frame, ThreadInfo* t = nullptr) {
    CPUProfilingRecord* r = (t ? t : myThread)->getCPUProfilingRecord(frame, false);
    return r == nullptr ? CPUProfilingRecord() : *r;
  }

  ThreadInfo* myThread = nullptr;
  std::vector<ThreadInfo*> myThreads;
};

TEST_F(CPUTracerTest, CountsAndTimesFollowTheCallTree) {
  const int a = methodNamed("a"), b = methodNamed("b"), r = methodNamed("recurse");
  enter(a);
  ourCPUNs += 100;
  for (int i = 0; i < 3; i++) {
    enter(b);
    ourCPUNs += 10;
    exit(b);
  }
  // Recursion three deep: a frame per level.
  enter(r);
  enter(r);
  enter(r);
  ourCPUNs += 7;
  exit(r);
  exit(r);
  exit(r);
  exit(a);

  EXPECT_EQ(row(path({a})).count, 1);
  EXPECT_EQ(row(path({a})).time, 137);
  EXPECT_EQ(row(path({a, b})).count, 3);
  EXPECT_EQ(row(path({a, b})).time, 30);
  for (int depth = 1; depth <= 3; depth++) {
    std::vector<int> methods = {a, r, r, r};
    int frame = 0;
    for (int i = 0; i <= depth; i++) frame = ourFrameStorage.getChild(frame, methods[i]);
    EXPECT_EQ(row(frame).count, 1) << "depth " << depth;
    EXPECT_EQ(row(frame).time, 7) << "depth " << depth;
  }
  EXPECT_EQ(myThread->myCurrentFrame, 0);
  EXPECT_TRUE(myThread->myEntryTimesNs.empty());
  EXPECT_TRUE(myThread->myFilteredStack.empty());
}

TEST_F(CPUTracerTest, CalibrationRemovesTheCostOfEveryNestedTracedCall) {
  ourCalibration = 1000;
  const int a = methodNamed("a"), b = methodNamed("b"), c = methodNamed("c");
  enter(a);
  enter(b);  // 4 traced entries inside a, at two depths
  enter(c);
  exit(c);
  exit(b);
  enter(b);
  exit(b);
  enter(c);
  ourCPUNs += 400;  // less than c's own share: never below 0
  exit(c);
  ourCPUNs += 9600;
  exit(a);
  EXPECT_EQ(row(path({a})).time, 10000 - 5000);
  EXPECT_EQ(row(path({a, c})).time, 0);

  struct Case { int64_t exitNs, entryNs, nested, calibration, expected; };
  const Case cases[] = {
      {5000, 1000, 3, 1000, 1000}, {5000, 1000, 5, 1000, 0},  {5000, 1000, 0, 1000, 4000},
      {5000, 1000, 3, 0, 4000},    {5000, 1000, 3, -1, 4000}, {1000, 5000, 1, 0, 0},
      // A thread CPU clock that could not be read (-1) at entry or exit.
      {5000, -1, 0, 0, 0},         {-1, 1000, 0, 0, 0},
  };
  for (const Case& k : cases) {
    ourCalibration = k.calibration;
    EXPECT_EQ(CPUTracer::getTimeDeltaNs(k.exitNs, k.entryNs, k.nested), k.expected)
        << k.exitNs << " " << k.entryNs << " " << k.nested << " " << k.calibration;
  }
}

// The calibration is one cost per traced call, but a cheap callee cannot go
// below 0 and a wall-time callee is charged on another clock: a caller is
// never booked less than its callees were booked inside it, at exit and when
// its open calls are booked for a snapshot.
TEST_F(CPUTracerTest, ACallIsNeverBookedBelowItsCallees) {
  ourCalibration = 1000;
  const int a = methodNamed("a"), b = methodNamed("b"), w = methodNamed("sleepy", kMethodWallTime);
  enter(a);
  for (int i = 0; i < 3; i++) {
    enter(b);
    ourCPUNs += 1500;
    exit(b);  // 500 each after the calibration
  }
  exit(a);  // 4500 - 4 * 1000 = 500 by the calibration alone
  EXPECT_EQ(row(path({a, b})).time, 1500);
  EXPECT_EQ(row(path({a})).time, 1500);

  const int outer = methodNamed("outer");
  enter(outer);
  enter(a);
  enter(w);
  ourWallNs += 20000;
  ourCPUNs += 10;
  exit(w);
  ourCPUNs += 5;
  // Still open: booked as a snapshot books them, innermost first.
  CPUTracer::resetStackTraceForAllThreads();
  EXPECT_EQ(row(path({outer, a, w})).time, 20000 - 1000);
  EXPECT_EQ(row(path({outer, a})).time, 20000 - 1000);
  EXPECT_EQ(row(path({outer})).time, 20000 - 1000);
  CPUTracer::restoreStackTraceForAllThreads();
  ourCPUNs += 100;
  exit(a);
  exit(outer);
  EXPECT_EQ(row(path({outer, a})).time, 20000 - 1000 + 100);
  EXPECT_EQ(row(path({outer})).time, 20000 - 1000 + 100);
  EXPECT_TRUE(myThread->myEntryChildTimesNs.empty());
}

// The agent's own work on a traced thread (J2EE recording) moves the open
// calls' entry clocks on by its duration, each on its own clock; a thread
// out of step is left alone.
TEST_F(CPUTracerTest, AgentWorkIsNotBookedOnTheOpenCalls) {
  const int a = methodNamed("a"), w = methodNamed("sleepy", kMethodWallTime);
  enter(a);
  ourCPUNs += 100;
  {
    AgentWorkOnThread work(myThread);
    ourCPUNs += 7000;
    ourWallNs += 9000;
  }
  enter(w);
  ourCPUNs += 10;
  ourWallNs += 300;
  {
    AgentWorkOnThread work(myThread);
    ourCPUNs += 5000;
    ourWallNs += 6000;
  }
  ourWallNs += 200;
  ourCPUNs += 20;
  exit(w);
  exit(a);
  EXPECT_EQ(row(path({a, w})).time, 300 + 200);
  EXPECT_EQ(row(path({a})).time, 500);  // 100 + 10 + 20 by its clock, less than its callee's

  CPUTracer::forgetOpenCalls(myThread, true);
  {
    AgentWorkOnThread work(myThread);  // unknown: nothing open to move
    ourCPUNs += 1000;
  }
  EXPECT_TRUE(myThread->myEntryTimesNs.empty());

  // What the clocks cannot see of the work is taken off as one traced call.
  myThread->myCurrentFrame = 0;
  ourCalibration = 30;
  const int b = methodNamed("b");
  enter(b);
  ourCPUNs += 1000;
  {
    AgentWorkOnThread work(myThread);
    ourCPUNs += 50;
  }
  exit(b);
  EXPECT_EQ(row(path({b})).time, 1000 - 2 * 30);  // its own call and the work's
}

// A thread's clocks pass 2^31 ns after about two seconds of CPU time, and a
// long-running thread's invocation counter may pass 2^32: entry times and
// counts are kept whole on every build (a long holds 32 bits on Windows).
TEST_F(CPUTracerTest, ClocksAndCountersPastThirtyTwoBitsKeepTheirDeltas) {
  const int a = methodNamed("a"), b = methodNamed("b"), w = methodNamed("sleepy", kMethodWallTime);
  struct Case {
    int64_t cpuNs, wallNs;
    uint64_t counter;
  } cases[] = {
      {(1LL << 31) + 5, (1LL << 31) + 7, 0},
      {(1LL << 32) + 11, 3LL << 40, (1ULL << 32) + 3},
      {1000, 2000, (1ULL << 31) - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cpu " << c.cpuNs << " wall " << c.wallNs << " counter " << c.counter);
    ThreadInfo* t = startThread("big");
    ourCPUNs = c.cpuNs;
    ourWallNs = c.wallNs;
    t->myInvocationCounter = c.counter;
    ourCalibration = 10;
    enter(a, t);
    enter(b, t);
    ourCPUNs += 100;
    exit(b, t);
    enter(w, t);
    ourWallNs += 5000;
    {
      OpenTracedCalls open(true);  // booked and reopened at the current clocks
    }
    ourWallNs += 500;
    ourCPUNs += 50;
    exit(w, t);
    exit(a, t);
    // Each call pays the calibration for itself and every traced entry
    // inside it until it is booked: the snapshot booked a and w midway. a's
    // CPU time is below its wall-time callee's, so a takes its callees' sum.
    EXPECT_EQ(row(path({a, b}), t).time, 100 - 10);
    EXPECT_EQ(row(path({a, w}), t).time, (5000 - 10) + 500);
    EXPECT_EQ(row(path({a}), t).time, (100 - 10) + (5000 - 10) + 500);
    EXPECT_EQ(row(path({a}), t).count, 1);
  }
}

TEST_F(CPUTracerTest, FilteredCallsInsideFilteredCallsAreNotRecorded) {
  const int fa = methodNamed("filteredA", kMethodFiltered), fb = methodNamed("filteredB", kMethodFiltered);
  const int c = methodNamed("c");
  ourCalibration = 100;
  enter(fa);
  enter(fb);  // dropped, costs no lock and is no nested call
  enter(c);
  ourCPUNs += 1000;
  exit(c);
  exit(fb);
  exit(fa);
  EXPECT_EQ(row(path({fa})).count, 1);
  // 1000 - 2 * 100 by the calibration, but c was booked 1000 - 100.
  EXPECT_EQ(row(path({fa})).time, 1000 - 100);
  EXPECT_EQ(row(path({fa, c})).count, 1);
  EXPECT_EQ(row(path({fa, fb})).count, 0);
  EXPECT_EQ(myThread->myCurrentFrame, 0);
  EXPECT_TRUE(myThread->myFilteredStack.empty());
}

TEST_F(CPUTracerTest, WallTimeMethodsUseTheWallClockAtBothEnds) {
  const int a = methodNamed("a"), w = methodNamed("sleepy", kMethodWallTime);
  enter(a);
  enter(w);
  ourWallNs += 5000;
  ourCPUNs += 3;
  exit(w);
  exit(a);
  EXPECT_EQ(row(path({a, w})).time, 5000);
  EXPECT_EQ(row(path({a})).time, 5000);  // its own clock says 3: its callee's time covers it
  EXPECT_TRUE(myThread->myNeedsWallTimeCorrection);
}

TEST_F(CPUTracerTest, AnExitOutOfStepBooksTheOpenCallsAndForgetsThem) {
  const int a = methodNamed("a"), b = methodNamed("b"), other = methodNamed("other");
  enter(a);
  enter(b);
  ourCPUNs += 50;
  exit(other);
  EXPECT_EQ(myThread->myCurrentFrame, -1);
  EXPECT_TRUE(myThread->myEntryTimesNs.empty());
  EXPECT_TRUE(myThread->myFilteredStack.empty());
  EXPECT_EQ(row(path({a, b})).time, 50);
  EXPECT_EQ(row(path({a})).time, 50);
  // Later exits of the forgotten calls are ignored.
  exit(a);
  EXPECT_EQ(row(path({a})).count, 1);
  EXPECT_EQ(row(path({a})).time, 50);
}

TEST_F(CPUTracerTest, ResetAndRestoreOfAllThreadsKeepsThePathAndBooksOnce) {
  const int a = methodNamed("a"), b = methodNamed("b"), w = methodNamed("w", kMethodWallTime);
  ThreadInfo* second = startThread("second");
  enter(a);
  enter(b);
  enter(a, second);
  enter(w, second);
  const int firstFrame = myThread->myCurrentFrame, secondFrame = second->myCurrentFrame;
  ourCPUNs += 100;
  ourWallNs += 1000;
  {
    OpenTracedCalls open(true);
    EXPECT_EQ(row(path({a, b})).time, 100);
    EXPECT_EQ(row(path({a})).time, 100);
    EXPECT_EQ(row(path({a, w}), second).time, 1000);
    EXPECT_TRUE(myThread->myEntryTimesNs.empty());
  }
  EXPECT_EQ(myThread->myCurrentFrame, firstFrame);
  EXPECT_EQ(second->myCurrentFrame, secondFrame);
  ASSERT_EQ(myThread->myEntryTimesNs.size(), 2);
  ASSERT_EQ(second->myEntryTimesNs.size(), 2);
  EXPECT_EQ(second->myEntryTimesNs.get(0), ourCPUNs);   // a, outermost, CPU clock
  EXPECT_EQ(second->myEntryTimesNs.get(1), ourWallNs);  // w, innermost, wall clock
  ourCPUNs += 10;
  exit(b);
  exit(a);
  EXPECT_EQ(row(path({a, b})).time, 110);
  EXPECT_EQ(row(path({a})).time, 110);
  EXPECT_EQ(row(path({a})).count, 1);
}

TEST_F(CPUTracerTest, OnlyTheCalibrationThreadIsTracedWhileCalibrating) {
  const int a = methodNamed("a");
  ThreadInfo* calibration = startThread("CVPAgent-Calibration");
  EXPECT_TRUE(calibration->myDisabled);
  EXPECT_FALSE(calibration->myCalibrationThread) << "not by its name";
  calibration->myCalibrationThread = true;  // as the measuring native marks its own thread
  ourCalibration = -1;
  enter(a);
  enter(a, calibration);
  ourCPUNs += 20;
  exit(a);
  exit(a, calibration);
  EXPECT_EQ(row(path({a})).count, 0);
  EXPECT_EQ(row(path({a}), calibration).count, 1);
  EXPECT_EQ(row(path({a}), calibration).time, 20);
  ourCalibration = 0;
  EXPECT_FALSE(CPUTracer::isTraced(calibration));
  EXPECT_TRUE(CPUTracer::isTraced(myThread));
  EXPECT_FALSE(CPUTracer::isTraced(nullptr));
}

TEST_F(CPUTracerTest, AnotherThreadNeverEmptiesTheFilteredStackItself) {
  const int a = methodNamed("a"), b = methodNamed("b");
  enter(a);
  enter(b);
  // Stopping tracing, as another thread does it.
  CPUTracer::forgetOpenCallsOfAllThreads();
  EXPECT_EQ(myThread->myFilteredStack.size(), 2);  // still the owner's
  EXPECT_TRUE(myThread->myFilteredStackResetRequested.load());
  EXPECT_EQ(myThread->myCurrentFrame, -1);
  // The owner takes the request at its next call: the exit finds nothing open.
  exit(b);
  EXPECT_TRUE(myThread->myFilteredStack.empty());
  EXPECT_FALSE(myThread->myFilteredStackResetRequested.load());
  // With tracing off nothing is recorded, while the owner's stack still
  // follows entries and exits.
  ourStatus = INITIAL_STATUS;
  enter(a);
  EXPECT_EQ(myThread->myFilteredStack.size(), 1);
  exit(a);
  EXPECT_EQ(row(path({a})).count, 1);
}

TEST_F(CPUTracerTest, MethodIndexIsRebuiltFromTwoUnsignedHalves) {
  EXPECT_EQ(CPUTracer::methodIndexOf(static_cast<jshort>(0x2345), static_cast<jshort>(0x0001)), 0x12345);
  EXPECT_EQ(CPUTracer::methodIndexOf(static_cast<jshort>(-1), static_cast<jshort>(0)), 0xffff);
  EXPECT_EQ(CPUTracer::methodIndexOf(static_cast<jshort>(0), static_cast<jshort>(0x7fff)), 0x7fff0000);
}

// Two carriers with clocks of their own (native ids 7 and 8); the code under
// test runs on the one ourOnCarrier names.
int64_t ourCarrierNs[2] = {0, 0};
int ourOnCarrier = 0;
int64_t carrierClock() { return ourCarrierNs[ourOnCarrier]; }
// The fixture's own thread (native id 42) keeps the shared clock.
int64_t carrierClockOf(int64_t nativeID) {
  return nativeID == 7 || nativeID == 8 ? ourCarrierNs[nativeID - 7] : ourCPUNs;
}

TEST_F(CPUTracerTest, AVirtualThreadCountsItsMountedTimeAndItsCarriersOnlyTheirOwn) {
  CPUTracer::setClocks({wallClock, carrierClock, carrierClockOf});
  ourCarrierNs[0] = 1000;
  ourCarrierNs[1] = 900000;  // far from the other: a difference of the two would show
  ourOnCarrier = 0;
  ThreadInfo* first = new ThreadInfo("carrier-1", "CarrierThreads", 7);
  ThreadInfo* second = new ThreadInfo("carrier-2", "CarrierThreads", 8);
  ThreadInfo* virtualThread = new ThreadInfo("virtual", "VirtualThreads", 0);
  virtualThread->myVirtual = true;
  for (ThreadInfo* t : {first, second, virtualThread}) {
    t->onThreadStart();
    t->myCurrentFrame = 0;
    myThreads.push_back(t);
  }
  const int run = methodNamed("run"), work = methodNamed("work");
  enter(run, first);
  ourCarrierNs[0] += 10;  // the carrier's own
  CPUTracer::virtualThreadMounted(virtualThread, first);
  enter(work, virtualThread);
  ourCarrierNs[0] += 100;  // the virtual thread's, on the first carrier
  {
    // A snapshot meanwhile, from another thread: the carrier's clock stopped
    // at the mount, the virtual thread's runs on its carrier's.
    OpenTracedCalls open(true);
    EXPECT_EQ(row(path({run}), first).time, 10);
    EXPECT_EQ(row(path({work}), virtualThread).time, 100);
  }
  CPUTracer::virtualThreadUnmounting(virtualThread, first);
  ourCarrierNs[0] += 20;  // the carrier's own again
  {
    OpenTracedCalls open(true);  // unmounted: its clock stands still
    EXPECT_EQ(row(path({work}), virtualThread).time, 100);
  }
  ourOnCarrier = 1;
  CPUTracer::virtualThreadMounted(virtualThread, second);
  ourCarrierNs[1] += 30;  // the virtual thread's, on the second carrier
  exit(work, virtualThread);
  CPUTracer::virtualThreadUnmounting(virtualThread, second);
  ourOnCarrier = 0;
  exit(run, first);

  EXPECT_EQ(row(path({work}), virtualThread).time, 130);
  EXPECT_EQ(row(path({work}), virtualThread).count, 1);
  EXPECT_EQ(row(path({run}), first).time, 30);
  EXPECT_EQ(second->myCPUOffsetNs.load(), -30);
  EXPECT_EQ(first->myMountStartNs.load(), -1);
}

TEST_F(CPUTracerTest, StoppingTracingTakesVirtualThreadsOffTheirCarriers) {
  // The mount events are off while tracing is: a thread that leaves its
  // carrier then, and a carrier that takes another, are never told.
  CPUTracer::setClocks({wallClock, carrierClock, carrierClockOf});
  ourCarrierNs[0] = 1000;
  ourCarrierNs[1] = 900000;
  ourOnCarrier = 0;
  ThreadInfo* first = new ThreadInfo("carrier-1", "CarrierThreads", 7);
  ThreadInfo* second = new ThreadInfo("carrier-2", "CarrierThreads", 8);
  ThreadInfo* virtualThread = new ThreadInfo("virtual", "VirtualThreads", 0);
  virtualThread->myVirtual = true;
  for (ThreadInfo* t : {first, second, virtualThread}) {
    t->onThreadStart();
    t->myCurrentFrame = 0;
    myThreads.push_back(t);
  }
  const int run = methodNamed("run"), work = methodNamed("work");
  CPUTracer::virtualThreadMounted(virtualThread, first);
  enter(work, virtualThread);
  ourCarrierNs[0] += 100;  // the virtual thread's
  // Stopped while it runs, as stopCPUProfiling0 does it.
  CPUTracer::forgetOpenCallsOfAllThreads();
  CPUTracer::forgetMounts();
  ourStatus = INITIAL_STATUS;
  EXPECT_EQ(row(path({work}), virtualThread).time, 100);
  EXPECT_EQ(first->myMountStartNs.load(), -1);
  // It sleeps; its old carrier runs other work, it wakes on the other one.
  ourCarrierNs[0] += 5000;
  ourStatus = INITIAL_STATUS | CPU_TIMES_BIT | CPU_COUNTS_BIT;
  for (ThreadInfo* t : {first, virtualThread}) {
    t->myCurrentFrame = 0;  // in step again, as a rebuild from its real stack makes it
  }
  ourOnCarrier = 1;
  CPUTracer::virtualThreadMounted(virtualThread, second);
  enter(work, virtualThread);
  ourCarrierNs[1] += 30;
  exit(work, virtualThread);
  CPUTracer::virtualThreadUnmounting(virtualThread, second);
  EXPECT_EQ(row(path({work}), virtualThread).time, 130);
  // The old carrier's own clock runs again: its frames get its own time.
  ourOnCarrier = 0;
  enter(run, first);
  ourCarrierNs[0] += 40;
  exit(run, first);
  EXPECT_EQ(row(path({run}), first).time, 40);
}

}  // namespace
