// The sampling pass over recorded stacks and the charging of one sample
// (doThreadSample), on a real agent database without a JVM.

#include <gtest/gtest.h>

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
  jmethodID main = myStacks.method("main"), work = myStacks.method("work", kMethodWallTime),
            callback = myStacks.method("callback", kMethodAgentCallback);
  ThreadInfo* worker = newThread("worker", false);
  ThreadInfo* dead = newThread("dead", false);
  ThreadInfo* agent = newThread("CVPAgent-Other", false);
  ThreadInfo* onlyCallbacks = newThread("callbacks", false);
  ASSERT_TRUE(agent->myDisabled);
  myStacks.add(myStacks.thread(worker), kAliveRunnable, {main, work, callback, callback});
  myStacks.add(myStacks.thread(dead), 0, {main, work});
  myStacks.add(myStacks.thread(agent), kAliveRunnable, {main, work});
  myStacks.add(myStacks.thread(nullptr), kAliveRunnable, {main, work});
  myStacks.add(myStacks.thread(onlyCallbacks), kAliveRunnable, {callback, callback});
  onlyCallbacks->myLastCPUTimeNs = 7;

  CPUSampler::sampleStacks(nullptr, myStacks.stacks(), myStacks.count(), kWallNs, RecordedStacks::lookup);

  // The callback frames are in the tree (the stack is translated whole), but
  // the sample goes to the innermost application frame.
  const int fwork = pathOf({main, work});
  EXPECT_EQ(timeAt(worker, fwork), kWallNs);
  EXPECT_EQ(timeAt(worker, pathOf({main, work, callback})), -1);
  EXPECT_EQ(timeAt(dead, fwork), -1);
  EXPECT_EQ(timeAt(agent, fwork), -1);
  EXPECT_EQ(onlyCallbacks->myLastCPUTimeNs, 7) << "no sample: the next one covers both intervals";
}

TEST_F(SamplerTest, SamplingPeriodOfZeroWaitsOneMillisecond) {
  // A raw-monitor wait of 0 ms has no time-out and nothing notifies the
  // sampler's monitor.
  const int saved = CPUSampler::samplingPeriodMs();
  CPUSampler::setSamplingPeriodMs(0);
  EXPECT_EQ(CPUSampler::samplingPeriodMs(), 1);
  CPUSampler::setSamplingPeriodMs(20);
  EXPECT_EQ(CPUSampler::samplingPeriodMs(), 20);
  CPUSampler::setSamplingPeriodMs(saved);
}

}  // namespace
