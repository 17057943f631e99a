// The sampling pass over recorded stacks and the charging of one sample
// (doThreadSample), on a real agent database without a JVM.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "engines/CPUSampler.h"
#include "engines/KFrameStorage.h"
#include "engines/WallTimeCorrector.h"
#include "foundation/PlatformServices.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/SamplingTestSupport.h"

namespace {

constexpr int64_t kWallNs = 20000000;  // 20 ms
// Scripted clocks: CPU time before the first pass, and the CPU time a thread
// that runs between two passes adds.
constexpr int64_t kStartCPUNs = 50000000;
constexpr int64_t kIntervalCPUNs = 10000000;
// A thread on a CPU: its run stamp moves with every reading, its CPU time
// stands still between two close readings, as a tick-counted one does.
constexpr ScriptedThreadClocks::Clock kOnACPU = {kStartCPUNs, 1000, 1};
constexpr ScriptedThreadClocks::Clock kIdle = {kStartCPUNs, 1000, 0};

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
    return newThreadWithId(name, ownClock ? getCurrentThreadNativeID() : 0);
  }
  // A thread whose clocks a pass reads from the script.
  ThreadInfo* newThread(const char* name, const ScriptedThreadClocks::Clock& clock) {
    return newThreadWithId(name, myClocks.add(clock));
  }
  ThreadInfo* newThreadWithId(const char* name, int64_t nativeId) {
    auto* info = new ThreadInfo(name, "main", nativeId);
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
  ScriptedThreadClocks myClocks;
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
  const int64_t startNs = getCurrentThreadCPUTimeNs();
  busy->myLastCPUTimeNs = startNs;
  // Work until the thread's own clock has moved: it ticks coarsely on some
  // systems (Windows counts in scheduler ticks), and a loaded machine may
  // give a fixed amount of work no tick at all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (getCurrentThreadCPUTimeNs() <= startNs && std::chrono::steady_clock::now() < deadline) {
    for (volatile int i = 0; i < 1000000; i = i + 1) {
    }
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
  ThreadInfo* worker = newThread("worker", kOnACPU);
  ThreadInfo* dead = newThread("dead", kOnACPU);
  ThreadInfo* agent = newThread("CVPAgent-Other", kOnACPU);
  ThreadInfo* onlyCallbacks = newThread("callbacks", kOnACPU);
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

  // Every profiled thread is on a CPU.
  CPUSampler::readClocksBeforeCapture();
  EXPECT_TRUE(worker->myRunningAtCapture);
  CPUSampler::sampleStacks(nullptr, myStacks.stacks(), myStacks.count(), kWallNs, RecordedStacks::lookup);

  // The callback frames are in the tree (the stack is translated whole), but
  // the sample goes to the innermost application frame.
  const int fwork = pathOf({main, work});
  EXPECT_EQ(timeAt(worker, fwork), kStartCPUNs - 1);
  EXPECT_EQ(timeAt(worker, pathOf({main, work, callback})), -1);
  EXPECT_EQ(timeAt(dead, fwork), -1);
  EXPECT_EQ(timeAt(agent, fwork), -1);
  EXPECT_EQ(onlyCallbacks->myLastCPUTimeNs, 7) << "no sample: the next one covers both intervals";
  EXPECT_EQ(worker->myChargedSamples, 1);
  EXPECT_EQ(onlyCallbacks->myChargedSamples, 0);
}

// Whether a pass finds a thread on a CPU, by what its clocks did since the
// previous pass and between the pass's two readings.
TEST_F(SamplerTest, ThreadsWhoseRunStampMovesBetweenTheTwoReadingsAreOnACPU) {
  struct Case {
    const char* what;
    bool runStamps;      // the system keeps them
    bool ranSincePass;   // CPU time and run stamp moved since the previous pass
    bool runsWhileRead;  // the run stamp moves with every reading
    bool onCPU;
  } cases[] = {
      {"runs, its CPU time between two ticks", true, false, true, true},
      {"runs, its CPU time moved since the previous pass", true, true, true, true},
      {"ran since the previous pass, stopped before the capture", true, true, false, false},
      {"idle", true, false, false, false},
      // A system without run stamps leaves only the CPU time: moved since
      // the previous pass counts as running, and a thread on a CPU whose
      // CPU time has not ticked since cannot be told from an idle one.
      {"no run stamps, CPU time moved since the previous pass", false, true, false, true},
      {"no run stamps, runs, its CPU time between two ticks", false, false, true, false},
      {"no run stamps, idle", false, false, false, false},
  };
  std::vector<ThreadInfo*> threads;
  for (const Case& c : cases) {
    ScriptedThreadClocks::Clock clock = {kStartCPUNs, c.runStamps ? 1000 : kNoRunStamp, c.runsWhileRead ? 1 : 0};
    threads.push_back(newThread(c.what, clock));
  }
  ThreadInfo* gone = newThreadWithId("gone", 0);
  ThreadInfo* agent = newThread("CVPAgent-Other", kOnACPU);

  CPUSampler::readClocksBeforeCapture();
  for (size_t i = 0; i < threads.size(); i++) {
    if (cases[i].ranSincePass) {
      ScriptedThreadClocks::Clock& clock = myClocks.at(threads[i]->myNativeThreadID);
      clock.cpuNs += kIntervalCPUNs;
      clock.runStamp += cases[i].runStamps ? 1000 : 0;
    }
  }
  CPUSampler::readClocksBeforeCapture();
  for (size_t i = 0; i < threads.size(); i++) {
    EXPECT_EQ(threads[i]->myRunningAtCapture, cases[i].onCPU) << cases[i].what;
    EXPECT_EQ(threads[i]->myCaptureCPUTimeNs, myClocks.at(threads[i]->myNativeThreadID).cpuNs)
        << cases[i].what << ": the reading stays, as the thread's reference point";
  }
  EXPECT_FALSE(gone->myRunningAtCapture);
  EXPECT_EQ(agent->myCapturePass, 0u) << "disabled threads are not read";
}

// What a pass charges a thread with a wall-time method on its stack, by
// whether the capture found it on a CPU.
TEST_F(SamplerTest, OffACPUTheCPUIntervalIsDroppedAndOnlyWallTimeMethodsAreCharged) {
  jmethodID a = myStacks.method("a"), w = myStacks.method("w", kMethodWallTime), b = myStacks.method("b"),
            c = myStacks.method("c"), plain = myStacks.method("plain");
  const int fa = pathOf({a}), fw = pathOf({a, w}), fb = pathOf({a, w, b}), fc = pathOf({a, w, b, c});
  const int fplain = pathOf({a, plain});

  ThreadInfo* onCPU = newThread("on", kOnACPU);
  ThreadInfo* offCPU = newThread("off", kIdle);
  ThreadInfo* offPlain = newThread("off-plain", kIdle);
  ThreadInfo* late = newThread("started after the reading", kOnACPU);
  for (ThreadInfo* info : {onCPU, offCPU, offPlain, late}) info->myLastCPUTimeNs = 1;
  myStacks.add(myStacks.thread(onCPU), kAliveRunnable, {a, w, b, c});
  myStacks.add(myStacks.thread(offCPU), kAliveRunnable, {a, w, b, c});
  myStacks.add(myStacks.thread(offPlain), kAliveRunnable, {a, plain});
  myStacks.add(myStacks.thread(late), kAliveRunnable, {a, w, b, c});

  CPUSampler::readClocksBeforeCapture();
  late->myCapturePass = 0;  // as a thread that started between the readings and the capture
  CPUSampler::sampleStacks(nullptr, myStacks.stacks(), myStacks.count(), kWallNs, RecordedStacks::lookup);

  EXPECT_EQ(timeAt(onCPU, fc), kStartCPUNs - 1) << "on a CPU: the whole CPU interval";
  EXPECT_EQ(timeAt(onCPU, fb), timeAt(onCPU, fc));
  EXPECT_EQ(onCPU->myLastCPUTimeNs, onCPU->myCaptureCPUTimeNs) << "the interval ends at the reading";
  for (ThreadInfo* info : {offCPU, late}) {
    EXPECT_EQ(record(info, fc), nullptr) << info->getThreadName();
    EXPECT_EQ(record(info, fb), nullptr) << info->getThreadName();
    EXPECT_EQ(timeAt(info, fw), kWallNs) << info->getThreadName() << ": the wall-time method keeps its wall time";
    EXPECT_EQ(timeAt(info, fa), kWallNs) << info->getThreadName();
    EXPECT_EQ(info->myLastCPUTimeNs, kStartCPUNs) << info->getThreadName() << ": the reference point moves on";
    EXPECT_EQ(info->myOffCPUSamples, 1) << info->getThreadName();
  }
  EXPECT_EQ(record(offPlain, fplain), nullptr) << "no wall-time method: no rows at all";
  EXPECT_EQ(record(offPlain, fa), nullptr);
  EXPECT_EQ(offPlain->myLastCPUTimeNs, kStartCPUNs);
}

TEST_F(SamplerTest, CaptureDepthGrowsWhenAStackFillsItAndShrinksAfterALongShallowRun) {
  jmethodID m = myStacks.method("m");
  const int start = CPUSampler::captureFrames();
  ASSERT_GE(start, CPUSampler::kMinCaptureFrames);
  ASSERT_LT(start, CPUSampler::kMaxFramesPerThread);
  ThreadInfo* deep = newThread("deep", kOnACPU);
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
  EXPECT_EQ(deep->myLastCPUTimeNs, kStartCPUNs);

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
