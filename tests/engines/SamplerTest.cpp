// The sampling pass over recorded stacks and the charging of one sample
// (doThreadSample), on a real agent database without a JVM.

#include <gtest/gtest.h>

#include <algorithm>

#include "engines/CPUSampler.h"
#include "engines/KFrameStorage.h"
#include "engines/WallTimeCorrector.h"
#include "foundation/PlatformServices.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/SamplingTestSupport.h"

namespace {

constexpr int64_t kWallNs = 20000000;  // 20 ms

class SamplerTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RecordedStacks::forgetThreads();
  }
  void TearDown() override {
    for (ThreadInfo* info : myThreads) delete info;
    RecordedStacks::forgetThreads();
    EngineTest::TearDown();
  }

  // A thread whose CPU clock is the test thread's own, or none (id 0:
  // getThreadCPUTimeNs answers 0, as for a thread that has gone).
  ThreadInfo* newThread(const char* name, bool ownClock) {
    auto* info = new ThreadInfo(name, "main", ownClock ? getCurrentThreadNativeID() : 0);
    info->onThreadStart();
    myThreads.push_back(info);
    return info;
  }

  // The frame of a path of methods, outermost first.
  static int pathOf(const std::vector<jmethodID>& methods) {
    int frame = 0;
    for (jmethodID m : methods) frame = ourFrameStorage.getChild(frame, ourMethodID2MethodIndex.get(m));
    return frame;
  }

  static const CPUProfilingRecord* record(ThreadInfo* info, int frame) {
    return info->getCPUProfilingRecord(frame, false);
  }
  static int64_t timeAt(ThreadInfo* info, int frame) {
    const CPUProfilingRecord* r = record(info, frame);
    return r == nullptr ? -1 : r->time;
  }

  RecordedStacks myStacks;
  std::vector<ThreadInfo*> myThreads;
};

TEST_F(SamplerTest, WallTimeMethodAndItsCallersGetTheWallDeltaTheFramesBelowGetCPU) {
  jmethodID a = myStacks.method("a"), w = myStacks.method("w", kMethodWallTime), b = myStacks.method("b"),
            c = myStacks.method("c");
  const int fa = pathOf({a}), fw = pathOf({a, w}), fb = pathOf({a, w, b}), fc = pathOf({a, w, b, c});

  // First sample of a thread: no CPU reference point yet, so the CPU delta
  // is 0; only the wall-time method and its callers are charged.
  ThreadInfo* first = newThread("first", false);
  doThreadSample(first, fc, kWallNs);
  EXPECT_EQ(timeAt(first, fc), 0);
  EXPECT_EQ(timeAt(first, fb), 0);
  EXPECT_EQ(timeAt(first, fw), kWallNs);
  EXPECT_EQ(timeAt(first, fa), kWallNs);
  EXPECT_TRUE(first->myNeedsWallTimeCorrection);
  EXPECT_EQ(record(first, fc)->stamp, 0) << "dropped deltas leave the created row unstamped";
  EXPECT_EQ(record(first, fw)->stamp, ourDB->myCurrentStamp);

  // A measured CPU delta goes to the frames below; above, the larger of the
  // two deltas.
  ThreadInfo* busy = newThread("busy", true);
  busy->myLastCPUTimeNs = getCurrentThreadCPUTimeNs();
  for (volatile int i = 0; i < 20000000; i = i + 1) {
  }
  doThreadSample(busy, fc, 1);
  const int64_t cpu = timeAt(busy, fc);
  EXPECT_GT(cpu, 0);
  EXPECT_EQ(timeAt(busy, fb), cpu);
  EXPECT_EQ(timeAt(busy, fw), cpu) << "CPU above the wall delta of 1 ns";
  EXPECT_EQ(timeAt(busy, fa), cpu);
  EXPECT_EQ(timeAt(busy, 0), -1) << "the root is never charged";
}

TEST_F(SamplerTest, DeltasOutsideOneNanosecondToHundredSecondsAreDroppedButRowsExist) {
  jmethodID a = myStacks.method("a"), b = myStacks.method("b");
  const int fb = pathOf({a, b}), fa = pathOf({a});
  struct Case {
    const char* what;
    int64_t lastOffsetNs;  // myLastCPUTimeNs relative to the clock now
  } cases[] = {{"100 s or more", -200000000000LL}, {"negative", 1000000000LL}};
  for (const Case& c : cases) {
    ThreadInfo* info = newThread(c.what, true);
    info->myLastCPUTimeNs = getCurrentThreadCPUTimeNs() + c.lastOffsetNs;
    doThreadSample(info, fb, kWallNs);
    EXPECT_EQ(timeAt(info, fb), 0) << c.what;
    EXPECT_EQ(timeAt(info, fa), 0) << c.what;
    EXPECT_GT(info->myLastCPUTimeNs, 0) << c.what << ": the reference point moves on";
  }
}

// Every thread-frame id taken (a table whose rows reach the largest id):
// the frames that already have a row are charged, the new ones are skipped,
// and wall-time correction skips what it cannot create; nothing aborts.
TEST_F(SamplerTest, ExhaustedThreadFramePoolSkipsNewFramesOnly) {
  jmethodID a = myStacks.method("a"), w = myStacks.method("w", kMethodWallTime), b = myStacks.method("b");
  const int fa = pathOf({a}), fw = pathOf({a, w}), fb = pathOf({a, w, b});
  ThreadInfo* info = newThread("late", false);
  ASSERT_NE(info->getCPUProfilingRecord(fa, true), nullptr);
  ourDB->threadFrameTable->getIndexPool().startFreshAt(kchunk::kMaxRecordIndex + 1);
  EXPECT_EQ(info->getCPUProfilingRecord(fb, true), nullptr);
  EXPECT_EQ(info->getAllocInfo(fb), nullptr);

  doThreadSample(info, fb, kWallNs);
  EXPECT_EQ(timeAt(info, fa), kWallNs);
  EXPECT_EQ(timeAt(info, fw), -1);
  EXPECT_EQ(timeAt(info, fb), -1);
  EXPECT_TRUE(info->myNeedsWallTimeCorrection);
  WallTimeCorrector corrector;
  corrector.scheduleForCorrection(info);
  corrector.correctWallTimes();
  EXPECT_EQ(timeAt(info, fa), kWallNs);
}

TEST_F(SamplerTest, WaitMethodOnTopChargesNothingButMovesTheReferencePoint) {
  jmethodID run = myStacks.method("run"), wait = myStacks.method("wait", kMethodWait | kMethodWallTime);
  const int fw = pathOf({run, wait});
  ThreadInfo* info = newThread("waiter", true);
  info->myLastCPUTimeNs = 1;
  doThreadSample(info, fw, kWallNs);
  EXPECT_EQ(record(info, fw), nullptr);
  EXPECT_EQ(record(info, pathOf({run})), nullptr);
  EXPECT_FALSE(info->myNeedsWallTimeCorrection);
  EXPECT_GT(info->myLastCPUTimeNs, 1);
}

TEST_F(SamplerTest, PassSkipsDeadUnknownDisabledAndAgentOnlyThreadsAndLeavesCallbackFramesOut) {
  jmethodID main = myStacks.method("main"), work = myStacks.method("work"),
            callback = myStacks.method("callback", kMethodAgentCallback);
  ThreadInfo* worker = newThread("worker", true);
  ThreadInfo* dead = newThread("dead", true);
  ThreadInfo* agent = newThread("CVPAgent-Other", true);
  ThreadInfo* onlyCallbacks = newThread("callbacks", true);
  ASSERT_TRUE(agent->myDisabled);
  myStacks.add(myStacks.thread(worker), kAliveRunnable, {main, work, callback, callback});
  myStacks.add(myStacks.thread(dead), 0, {main, work});
  myStacks.add(myStacks.thread(agent), kAliveRunnable, {main, work});
  myStacks.add(myStacks.thread(nullptr), kAliveRunnable, {main, work});
  myStacks.add(myStacks.thread(onlyCallbacks), kAliveRunnable, {callback, callback});
  worker->myLastCPUTimeNs = 1;
  dead->myLastCPUTimeNs = 1;
  agent->myLastCPUTimeNs = 1;
  onlyCallbacks->myLastCPUTimeNs = 7;

  // The clocks are this thread's, which runs while it reads them: every
  // profiled thread counts as on a CPU.
  CPUSampler::readClocksBeforeCapture();
  EXPECT_TRUE(worker->myRunningAtCapture);
  CPUSampler::sampleStacks(nullptr, myStacks.stacks(), myStacks.count(), kWallNs, RecordedStacks::lookup);

  // The callback frames are in the tree (the stack is translated whole), but
  // the sample goes to the innermost application frame.
  const int fwork = pathOf({main, work});
  EXPECT_GT(timeAt(worker, fwork), 0);
  EXPECT_EQ(timeAt(worker, pathOf({main, work, callback})), -1);
  EXPECT_EQ(timeAt(dead, fwork), -1);
  EXPECT_EQ(timeAt(agent, fwork), -1);
  EXPECT_EQ(onlyCallbacks->myLastCPUTimeNs, 7) << "no sample: the next one covers both intervals";
  EXPECT_EQ(worker->myChargedSamples, 1);
  EXPECT_EQ(onlyCallbacks->myChargedSamples, 0);
}

TEST_F(SamplerTest, ClocksThatMoveBetweenTheTwoReadingsMarkThreadsOnACPU) {
  IdleThread idle;
  ThreadInfo* running = newThread("running", true);
  ThreadInfo* waiting = newThread("waiting", false);
  waiting->myNativeThreadID = idle.tid();
  ThreadInfo* gone = newThread("gone", false);
  ThreadInfo* agent = newThread("CVPAgent-Other", true);
  for (int pass = 0; pass < 3; pass++) {
    CPUSampler::readClocksBeforeCapture();
    EXPECT_TRUE(running->myRunningAtCapture) << pass;
    EXPECT_FALSE(waiting->myRunningAtCapture) << pass;
    EXPECT_FALSE(gone->myRunningAtCapture) << pass;
    EXPECT_GT(waiting->myCaptureCPUTimeNs, 0) << "the reading stays, as the thread's reference point";
    EXPECT_EQ(agent->myCapturePass, 0u) << "disabled threads are not read";
  }
}

// What a pass charges a thread with a wall-time method on its stack, by
// whether the capture found it on a CPU.
TEST_F(SamplerTest, OffACPUTheCPUIntervalIsDroppedAndOnlyWallTimeMethodsAreCharged) {
  IdleThread idle;
  jmethodID a = myStacks.method("a"), w = myStacks.method("w", kMethodWallTime), b = myStacks.method("b"),
            c = myStacks.method("c"), plain = myStacks.method("plain");
  const int fa = pathOf({a}), fw = pathOf({a, w}), fb = pathOf({a, w, b}), fc = pathOf({a, w, b, c});
  const int fplain = pathOf({a, plain});

  ThreadInfo* onCPU = newThread("on", true);
  ThreadInfo* offCPU = newThread("off", false);
  offCPU->myNativeThreadID = idle.tid();
  ThreadInfo* offPlain = newThread("off-plain", false);
  offPlain->myNativeThreadID = idle.tid();
  ThreadInfo* late = newThread("started after the reading", true);
  for (ThreadInfo* info : {onCPU, offCPU, offPlain, late}) info->myLastCPUTimeNs = 1;
  myStacks.add(myStacks.thread(onCPU), kAliveRunnable, {a, w, b, c});
  myStacks.add(myStacks.thread(offCPU), kAliveRunnable, {a, w, b, c});
  myStacks.add(myStacks.thread(offPlain), kAliveRunnable, {a, plain});
  myStacks.add(myStacks.thread(late), kAliveRunnable, {a, w, b, c});

  CPUSampler::readClocksBeforeCapture();
  late->myCapturePass = 0;  // as a thread that started between the readings and the capture
  CPUSampler::sampleStacks(nullptr, myStacks.stacks(), myStacks.count(), kWallNs, RecordedStacks::lookup);

  EXPECT_GT(timeAt(onCPU, fc), 0) << "on a CPU: the whole CPU interval";
  EXPECT_EQ(timeAt(onCPU, fb), timeAt(onCPU, fc));
  EXPECT_EQ(onCPU->myLastCPUTimeNs, onCPU->myCaptureCPUTimeNs) << "the interval ends at the reading";
  for (ThreadInfo* info : {offCPU, late}) {
    EXPECT_EQ(record(info, fc), nullptr) << info->getThreadName();
    EXPECT_EQ(record(info, fb), nullptr) << info->getThreadName();
    EXPECT_EQ(timeAt(info, fw), kWallNs) << info->getThreadName() << ": the wall-time method keeps its wall time";
    EXPECT_EQ(timeAt(info, fa), kWallNs) << info->getThreadName();
    EXPECT_GT(info->myLastCPUTimeNs, 1) << info->getThreadName() << ": the reference point moves on";
    EXPECT_EQ(info->myOffCPUSamples, 1) << info->getThreadName();
  }
  EXPECT_EQ(record(offPlain, fplain), nullptr) << "no wall-time method: no rows at all";
  EXPECT_EQ(record(offPlain, fa), nullptr);
  EXPECT_EQ(offPlain->myLastCPUTimeNs, idle.tid() > 0 ? offPlain->myCaptureCPUTimeNs : 0);
  EXPECT_GT(offPlain->myLastCPUTimeNs, 1);
}

TEST_F(SamplerTest, CaptureDepthGrowsWhenAStackFillsItAndShrinksAfterALongShallowRun) {
  jmethodID m = myStacks.method("m");
  const int start = CPUSampler::captureFrames();
  ASSERT_GE(start, CPUSampler::kMinCaptureFrames);
  ASSERT_LT(start, CPUSampler::kMaxFramesPerThread);
  ThreadInfo* deep = newThread("deep", true);
  deep->myLastCPUTimeNs = 1;
  myStacks.add(myStacks.thread(deep), kAliveRunnable, std::vector<jmethodID>(static_cast<size_t>(start), m));

  CPUSampler::readClocksBeforeCapture();
  CPUSampler::sampleStacks(nullptr, myStacks.stacks(), myStacks.count(), kWallNs, RecordedStacks::lookup);
  EXPECT_EQ(deep->myLastCPUTimeNs, 1) << "a stack that may have been cut is not charged; the next sample covers it";
  CPUSampler::afterCapture(myStacks.stacks(), myStacks.count());
  EXPECT_EQ(CPUSampler::captureFrames(), 2 * start);

  // The same stack now fits, and is charged.
  CPUSampler::readClocksBeforeCapture();
  CPUSampler::sampleStacks(nullptr, myStacks.stacks(), myStacks.count(), kWallNs, RecordedStacks::lookup);
  EXPECT_GT(deep->myLastCPUTimeNs, 1);

  RecordedStacks shallow;
  shallow.add(shallow.thread(deep), kAliveRunnable, {m});
  for (int i = 0; i < 499; i++) CPUSampler::afterCapture(shallow.stacks(), shallow.count());
  EXPECT_EQ(CPUSampler::captureFrames(), 2 * start);
  CPUSampler::afterCapture(shallow.stacks(), shallow.count());
  EXPECT_EQ(CPUSampler::captureFrames(), start);
}

TEST_F(SamplerTest, WaitsAverageThePeriodBetweenHalfAndOneAndAHalfOfIt) {
  for (int period : {1, 2, 5, 20, 1000}) {
    uint64_t state = 12345;
    int64_t sum = 0;
    int low = period, high = period;
    constexpr int kDraws = 20000;
    for (int i = 0; i < kDraws; i++) {
      const int wait = CPUSampler::jitteredWaitMs(period, &state);
      sum += wait;
      low = std::min(low, wait);
      high = std::max(high, wait);
    }
    EXPECT_EQ(low, period - period / 2) << period;
    EXPECT_EQ(high, period + period / 2) << period;
    EXPECT_NEAR(static_cast<double>(sum) / kDraws, period, 0.02 * period + 0.01) << period;
  }
}

TEST_F(SamplerTest, SamplingPeriodOfZeroWaitsOneMillisecond) {
  // RawMonitorWait(0) means "wait until notified", which would park the
  // sampler until VM death.
  const int saved = CPUSampler::samplingPeriodMs();
  CPUSampler::setSamplingPeriodMs(0);
  EXPECT_EQ(CPUSampler::samplingPeriodMs(), 1);
  CPUSampler::setSamplingPeriodMs(20);
  EXPECT_EQ(CPUSampler::samplingPeriodMs(), 20);
  CPUSampler::setSamplingPeriodMs(saved);
}

}  // namespace
