// The sampling pass over recorded stacks and the charging of one sample
// (doThreadSample), on a real agent database without a JVM.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <chrono>
#include <climits>

#include "engines/CPUSampler.h"
#include "engines/KFrameStorage.h"
#include "engines/RunningSamples.h"
#include "engines/YoungLookRates.h"
#include "engines/YoungThreads.h"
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

// Time caught in the agent's Callback class is the agent's work for the
// instrumented method below it: it is charged to the outermost Callback
// frame of the run on top (the callback that method called), never to that
// method's own self time. A wrapped native of the application stays left
// out in favour of its Java caller, as before.
TEST_F(SamplerTest, TimeInCallbackMethodsIsChargedToTheCallbackNotToTheInstrumentedMethod) {
  jmethodID main = myStacks.method("main"), query = myStacks.method("executeQuery");
  const int guard = KMethod::getByName("cvpIsJ2EEClass", "(Ljava/lang/Object;)Z", kCallbackClassName);
  const int native = KMethod::getByName("cvpIsJ2EEClass0", "(Ljava/lang/Object;)Z", kCallbackClassName);
  ASSERT_NE(ourDB->methodTable->getRecord(guard)->flags & kMethodAgentCallback, 0);
  jmethodID guardID = reinterpret_cast<jmethodID>(static_cast<intptr_t>(0x1000 + 16 * guard));
  jmethodID nativeID = reinterpret_cast<jmethodID>(static_cast<intptr_t>(0x1000 + 16 * native));
  ourMethodID2MethodIndex.put(guardID, guard);
  ourMethodID2MethodIndex.put(nativeID, native);
  jmethodID wrapped = myStacks.method((KString(ourNativeMethodPrefix) + "read0").c_str(), kMethodAgentCallback);
  ThreadInfo* inCallback = newThread("in a callback", kOnACPU);
  ThreadInfo* inWrapped = newThread("in a wrapped native", kOnACPU);
  myStacks.add(myStacks.thread(inCallback), kAliveRunnable, {main, query, guardID, nativeID});
  myStacks.add(myStacks.thread(inWrapped), kAliveRunnable, {main, query, wrapped});
  inCallback->myLastCPUTimeNs = 1;
  inWrapped->myLastCPUTimeNs = 1;

  CPUSampler::readClocksBeforeCapture();
  CPUSampler::sampleStacks(nullptr, myStacks.stacks(), myStacks.count(), kWallNs, RecordedStacks::lookup);

  EXPECT_EQ(timeAt(inCallback, pathOf({main, query, guardID})), kStartCPUNs - 1);
  // Times are inclusive: the instrumented method's time is all its callee's,
  // and its self time nothing.
  EXPECT_EQ(timeAt(inCallback, pathOf({main, query})), kStartCPUNs - 1);
  EXPECT_EQ(timeAt(inCallback, pathOf({main, query, guardID, nativeID})), -1);
  EXPECT_EQ(timeAt(inWrapped, pathOf({main, query})), kStartCPUNs - 1);
  EXPECT_EQ(timeAt(inWrapped, pathOf({main, query, wrapped})), -1);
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

// What a pass charges a thread by where its capture found it: on a CPU or
// off one, in Java code or in native code, below a wall-time method or not.
// No interval is dropped: one that is not charged is carried, and the next
// pass that finds the thread in Java code charges it with its own.
TEST_F(SamplerTest, EveryIntervalIsChargedOrCarriedToJavaCode) {
  jmethodID a = myStacks.method("a"), w = myStacks.method("w", kMethodWallTime), b = myStacks.method("b"),
            c = myStacks.method("c");
  const int fa = pathOf({a}), fw = pathOf({a, w}), fb = pathOf({a, w, b}), fc = pathOf({a, w, b, c});
  const int plainB = pathOf({a, b}), plainC = pathOf({a, b, c});
  constexpr jint kInNative = kAliveRunnable | JVMTI_THREAD_STATE_IN_NATIVE;
  // The agent's own native, and one of the application's wrapped by it.
  jmethodID agentNative = myStacks.method("cvpMethodEntry0", kMethodAgentCallback);
  jmethodID wrappedNative = myStacks.method((KString(ourNativeMethodPrefix) + "read0").c_str(), kMethodAgentCallback);
  struct Case {
    const char* what;
    ScriptedThreadClocks::Clock clock;
    jint state;
    bool nativeOnTop;
    bool wallTime;        // w on the path, between a and b
    bool startedLate;     // after the clocks were read, before the capture
    bool chargedAtOnce;
    jmethodID onTop;      // above c, when not null
  } cases[] = {
      {"on a CPU in Java code", kOnACPU, kAliveRunnable, false, false, false, true, nullptr},
      {"on a CPU in a native method", kOnACPU, kInNative, true, false, false, true, nullptr},
      {"off a CPU in Java code (preempted)", kIdle, kAliveRunnable, false, false, false, true, nullptr},
      {"started after the readings", kOnACPU, kAliveRunnable, false, false, true, true, nullptr},
      {"off a CPU in a JNI native", kIdle, kInNative, true, false, false, false, nullptr},
      {"off a CPU in a native method whose body is in the VM", kIdle, kAliveRunnable, true, false, false, false,
       nullptr},
      {"off a CPU in native code below a wall-time method", kIdle, kInNative, true, true, false, true, nullptr},
      // Waiting for the agent (its lock, mostly) in the middle of Java code.
      {"off a CPU in an event of the agent", kIdle, kInNative, false, false, false, true, nullptr},
      {"off a CPU in a Callback native", kIdle, kInNative, true, false, false, true, agentNative},
      {"off a CPU in a wrapped native of the application", kIdle, kInNative, true, false, false, false,
       wrappedNative},
  };
  // Each interval is 10 ms of CPU, the wall delta 20 ms.
  const int64_t lastNs = kStartCPUNs - kIntervalCPUNs;
  std::vector<ThreadInfo*> threads;
  for (const Case& k : cases) {
    ThreadInfo* info = newThread(k.what, k.clock);
    info->myLastCPUTimeNs = lastNs;
    std::vector<jmethodID> path = k.wallTime ? std::vector<jmethodID>{a, w, b, c} : std::vector<jmethodID>{a, b, c};
    if (k.onTop != nullptr) path.push_back(k.onTop);
    myStacks.add(myStacks.thread(info), k.state, path, k.nativeOnTop);
    threads.push_back(info);
  }
  // Off a CPU in Java code without having run since its last sample: there
  // is nothing to charge, and no row is made for it.
  ThreadInfo* idle = newThread("idle in Java code", kIdle);
  idle->myLastCPUTimeNs = kStartCPUNs;
  myStacks.add(myStacks.thread(idle), kAliveRunnable, {a, b, c});

  CPUSampler::readClocksBeforeCapture();
  for (size_t i = 0; i < threads.size(); i++) {
    if (cases[i].startedLate) threads[i]->myCapturePass = 0;
  }
  CPUSampler::sampleStacks(nullptr, myStacks.stacks(), myStacks.count(), kWallNs, RecordedStacks::lookup);

  for (size_t i = 0; i < threads.size(); i++) {
    const Case& k = cases[i];
    ThreadInfo* info = threads[i];
    const int inner = k.wallTime ? fc : plainC;
    EXPECT_EQ(info->myOffCPUSamples, k.clock.stampStep == 0 || k.startedLate ? 1 : 0) << k.what;
    EXPECT_EQ(info->myLastCPUTimeNs, kStartCPUNs) << k.what << ": the next interval starts at the reading";
    if (k.chargedAtOnce) {
      EXPECT_EQ(timeAt(info, inner), kIntervalCPUNs) << k.what << ": the whole CPU interval";
      EXPECT_EQ(timeAt(info, k.wallTime ? fb : plainB), kIntervalCPUNs) << k.what;
      EXPECT_EQ(info->myChargedSamples, 1) << k.what;
      EXPECT_EQ(info->myCarriedSamples, 0) << k.what;
    } else {
      EXPECT_EQ(record(info, inner), nullptr) << k.what << ": no rows";
      EXPECT_EQ(record(info, fa), nullptr) << k.what;
      EXPECT_EQ(info->myCarriedCPUNs, kIntervalCPUNs) << k.what;
      EXPECT_EQ(info->myCarriedSamples, 1) << k.what;
    }
  }
  EXPECT_EQ(record(idle, plainC), nullptr);
  EXPECT_EQ(record(idle, fa), nullptr);
  EXPECT_EQ(idle->myChargedSamples + idle->myCarriedSamples, 0);
  EXPECT_EQ(idle->myLastCPUTimeNs, kStartCPUNs);
  ThreadInfo* inWallTime = threads[6];
  EXPECT_EQ(timeAt(inWallTime, fw), kWallNs) << "the wall-time method and its callers get the larger wall delta";
  EXPECT_EQ(timeAt(inWallTime, fa), kWallNs);

  // 10 ms later one carried thread is found on a CPU in native code: that
  // interval is charged there, the carried one waits. The other is found
  // in Java code, off a CPU: both of its intervals are charged there.
  ThreadInfo* waking = threads[4];
  ThreadInfo* back = threads[5];
  const auto runFor10Ms = [&](ThreadInfo* info, int64_t stampStep) {
    ScriptedThreadClocks::Clock& clock = myClocks.at(info->myNativeThreadID);
    clock.cpuNs += kIntervalCPUNs;
    clock.runStamp += 1000;
    clock.stampStep = stampStep;
  };
  RecordedStacks second;
  runFor10Ms(waking, 1);
  runFor10Ms(back, 0);
  second.add(second.thread(waking), kInNative, {a, b, c}, true);
  second.add(second.thread(back), kAliveRunnable, {a, b});
  CPUSampler::readClocksBeforeCapture();
  CPUSampler::sampleStacks(nullptr, second.stacks(), second.count(), kWallNs, RecordedStacks::lookup);
  EXPECT_EQ(timeAt(waking, plainC), kIntervalCPUNs);
  EXPECT_EQ(waking->myCarriedCPUNs, kIntervalCPUNs);
  EXPECT_EQ(timeAt(back, plainB), 2 * kIntervalCPUNs);
  EXPECT_EQ(timeAt(back, fa), 2 * kIntervalCPUNs);
  EXPECT_EQ(back->myCarriedCPUNs, 0);
  EXPECT_EQ(back->myLastCPUTimeNs, kStartCPUNs + kIntervalCPUNs);

  // Then the first is found in Java code as well: the interval since its
  // sample in native code is shared by the two frames, what was carried
  // goes to the Java code.
  RecordedStacks third;
  runFor10Ms(waking, 0);
  third.add(third.thread(waking), kAliveRunnable, {a, b});
  CPUSampler::readClocksBeforeCapture();
  CPUSampler::sampleStacks(nullptr, third.stacks(), third.count(), kWallNs, RecordedStacks::lookup);
  EXPECT_EQ(timeAt(waking, plainC), kIntervalCPUNs + kIntervalCPUNs / 2);
  EXPECT_EQ(timeAt(waking, fa), 3 * kIntervalCPUNs) << "all its CPU since the first reference point, each interval once";
  EXPECT_EQ(waking->myCarriedCPUNs, 0);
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
  // Up to the longest period the options take (an hour) and the largest an
  // int holds: a wait is never negative nor beyond one and a half periods.
  for (int period : {1, 2, 5, 20, 1000, 3600000, INT_MAX}) {
    uint64_t state = 12345;
    int64_t sum = 0;
    int64_t low = period, high = period;
    constexpr int kDraws = 20000;
    for (int i = 0; i < kDraws; i++) {
      const int64_t wait = CPUSampler::jitteredWaitMs(period, &state);
      sum += wait;
      low = std::min(low, wait);
      high = std::max(high, wait);
    }
    EXPECT_GE(low, period - period / 2) << period;
    EXPECT_LE(high, static_cast<int64_t>(period) + period / 2) << period;
    if (period <= 1000) {
      // Short periods: every wait the range holds is drawn.
      EXPECT_EQ(low, period - period / 2) << period;
      EXPECT_EQ(high, period + period / 2) << period;
    }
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

// Every thread is charged the CPU it used while sampling ran: from its start,
// or from the start of sampling or a clear, to its end. Each case runs a
// thread through its life with scripted clocks (10 ms of CPU per interval)
// and ends it as its ThreadEnd does; the test's ThreadEnd clock reading is
// the script's.
TEST_F(SamplerTest, EachThreadIsChargedItsCPUFromItsStartOrTheSamplingStartToItsEnd) {
  jmethodID a = myStacks.method("a"), b = myStacks.method("b"), n = myStacks.method("read0");
  const int fa = pathOf({a}), fb = pathOf({a, b}), fn = pathOf({a, b, n});
  const int ended = ourFrameStorage.getEndedBetweenSamplesFrame();
  ASSERT_EQ(ourFrameStorage.getParent(ended), 0) << "a frame under the root";
  ASSERT_EQ(ourFrameStorage.getEndedBetweenSamplesFrame(), ended);
  constexpr jint kInNative = kAliveRunnable | JVMTI_THREAD_STATE_IN_NATIVE;
  ourStatus = INITIAL_STATUS | CPU_TIMES_BIT;

  enum class Before { kStartedWhileSampling, kExistedAtSamplingStart, kCleared };
  enum class Pass { kNone, kInJava, kInJavaThenOffCPUInNative, kInJavaThenOnCPUInNative };
  struct Case {
    const char* what;
    Before before;
    Pass passes;
    int64_t expectAtB;      // charged to a.b at the end, -1: no row
    int64_t expectAtEnded;  // charged to the root-level frame, -1: no row
  } cases[] = {
      // The first pass books all it used since its start, the end the rest.
      {"started while sampling ran, seen by a pass", Before::kStartedWhileSampling, Pass::kInJava, 2 * kIntervalCPUNs,
       -1},
      // The 50 ms it used before the start of sampling are not the profile's.
      {"existed when sampling started", Before::kExistedAtSamplingStart, Pass::kInJava, 2 * kIntervalCPUNs, -1},
      // Where it ran after its last sample found it off a CPU in native code
      // is not known, nor where what that sample carried belongs: all of it
      // goes where its samples found it running.
      {"last found off a CPU in its own native code", Before::kStartedWhileSampling, Pass::kInJavaThenOffCPUInNative,
       4 * kIntervalCPUNs, -1},
      // Found on a CPU there, running it, its interval is charged there, and
      // so is its last.
      {"last found on a CPU in its own native code", Before::kStartedWhileSampling, Pass::kInJavaThenOnCPUInNative,
       3 * kIntervalCPUNs, -1},
      // No pass placed it: a frame that names it, on its own rows.
      {"ended before any pass", Before::kStartedWhileSampling, Pass::kNone, -1, kIntervalCPUNs},
      // A clear forgets where it was charged: what it used since has no
      // place either, and the CPU before the clear is not charged.
      {"cleared after a charge, ended before the next pass", Before::kCleared, Pass::kNone, 0, kIntervalCPUNs},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RecordedStacks::forgetThreads();
    ThreadInfo* info = newThread(k.what, kIdle);  // 50 ms used so far
    ScriptedThreadClocks::Clock& clock = myClocks.at(info->myNativeThreadID);
    const auto runFor10Ms = [&clock](int64_t stampStep) {
      clock.cpuNs += kIntervalCPUNs;
      clock.runStamp += 1000;
      clock.stampStep = stampStep;
    };
    const auto pass = [&](jint state, const std::vector<jmethodID>& path, bool nativeOnTop) {
      RecordedStacks stacks;
      stacks.add(stacks.thread(info), state, path, nativeOnTop);
      CPUSampler::readClocksBeforeCapture();
      CPUSampler::sampleStacks(nullptr, stacks.stacks(), stacks.count(), kWallNs, RecordedStacks::lookup);
    };
    switch (k.before) {
      case Before::kStartedWhileSampling:
        info->myLastCPUTimeNs = clock.cpuNs;  // as CPUSampler::threadStarted reads its clock
        break;
      case Before::kExistedAtSamplingStart:
        CPUSampler::chargeAllFromNow();
        break;
      case Before::kCleared:
        info->myLastCPUTimeNs = clock.cpuNs;
        runFor10Ms(1);
        pass(kAliveRunnable, {a, b}, false);
        ASSERT_EQ(timeAt(info, fb), kIntervalCPUNs);
        runFor10Ms(1);
        ourDB->cpuProfilingTable->clearTable();
        CPUSampler::chargeFromNow(info);  // as Core.clearCPUData does
        info->clearCPUAndJ2EEInfo();
        break;
    }
    EXPECT_EQ(info->myLastCPUTimeNs, clock.cpuNs) << "charged from here";
    if (k.passes != Pass::kNone) {
      runFor10Ms(1);
      pass(kAliveRunnable, {a, b}, false);
      EXPECT_EQ(timeAt(info, fb), kIntervalCPUNs) << "the first pass books all since the start";
    }
    if (k.passes == Pass::kInJavaThenOffCPUInNative) {
      runFor10Ms(0);
      pass(kInNative, {a, b, n}, true);
      runFor10Ms(0);
      pass(kInNative, {a, b, n}, true);
      EXPECT_EQ(info->myCarriedCPUNs, 2 * kIntervalCPUNs);
    }
    if (k.passes == Pass::kInJavaThenOnCPUInNative) {
      runFor10Ms(1);
      pass(kInNative, {a, b, n}, true);
      EXPECT_EQ(timeAt(info, fn), kIntervalCPUNs / 2) << "the interval between two samples shared by their frames";
    }
    runFor10Ms(1);
    CPUSampler::chargeEndingThread(info, clock.cpuNs);
    EXPECT_EQ(timeAt(info, fb), k.expectAtB);
    EXPECT_EQ(timeAt(info, ended), k.expectAtEnded);
    EXPECT_EQ(timeAt(info, fn), k.passes == Pass::kInJavaThenOnCPUInNative ? kIntervalCPUNs / 2 + kIntervalCPUNs : -1)
        << "never on a frame that did not run it";
    EXPECT_EQ(info->myCarriedCPUNs, 0);
    EXPECT_EQ(timeAt(info, fa), k.expectAtB) << "the callers take it as well";
    // A second ThreadEnd reading (none comes) would charge nothing more.
    CPUSampler::chargeEndingThread(info, clock.cpuNs);
    EXPECT_EQ(timeAt(info, fb), k.expectAtB);
    EXPECT_EQ(timeAt(info, ended), k.expectAtEnded);
  }
  ourStatus = INITIAL_STATUS;
}

// The end charges nothing where a pass's rule does not run: a thread whose
// clock counts virtual threads' work (a carrier: its passes split it), a
// disabled thread, a thread with no reading, and any thread while sampling
// is off (tracing, or nothing).
TEST_F(SamplerTest, ThreadEndChargesOnlyPlatformThreadsWhileSampling) {
  jmethodID a = myStacks.method("a");
  const int fa = pathOf({a});
  const int ended = ourFrameStorage.getEndedBetweenSamplesFrame();
  struct Case {
    const char* what;
    jlong status;
    void (*set)(ThreadInfo*);
  } cases[] = {
      {"a carrier charged by a pass", CPU_TIMES_BIT, [](ThreadInfo* t) { t->mySampledAsCarrier = true; }},
      {"a carrier with closed carrying stretches", CPU_TIMES_BIT, [](ThreadInfo* t) { t->myCarryingNs = 5; }},
      {"a carrier carrying now", CPU_TIMES_BIT, [](ThreadInfo* t) { t->myCarryingStartNs = 5; }},
      {"a disabled thread", CPU_TIMES_BIT, [](ThreadInfo* t) { t->myDisabled = true; }},
      {"no reading to start from", CPU_TIMES_BIT,
       [](ThreadInfo* t) { t->myLastCPUTimeNs = ThreadInfo::kNoCPUReading; }},
      {"tracing", CPU_TIMES_BIT | CPU_COUNTS_BIT, [](ThreadInfo*) {}},
      {"nothing on", 0, [](ThreadInfo*) {}},
  };
  for (const Case& k : cases) {
    ThreadInfo* info = newThread(k.what, kIdle);
    info->myLastCPUTimeNs = kStartCPUNs - kIntervalCPUNs;
    info->myLastChargedFrame = fa;
    k.set(info);
    ourStatus = INITIAL_STATUS | k.status;
    CPUSampler::chargeEndingThread(info, kStartCPUNs);
    EXPECT_EQ(record(info, fa), nullptr) << k.what;
    EXPECT_EQ(record(info, ended), nullptr) << k.what;
  }
  ourStatus = INITIAL_STATUS;
  // Virtual threads and carriers are not read at a start or clear: their
  // next pass takes the reading.
  ThreadInfo* carrier = newThread("carrier", kIdle);
  carrier->mySampledAsCarrier = true;
  ThreadInfo* plain = newThread("plain", kIdle);
  CPUSampler::chargeAllFromNow();
  EXPECT_EQ(carrier->myLastCPUTimeNs, ThreadInfo::kNoCPUReading);
  EXPECT_EQ(plain->myLastCPUTimeNs, kStartCPUNs);
}

// CPU that no sample placed goes where the thread's samples found it
// running, each sample standing for the CPU it closed; and a young thread's
// looks share all it used, so that the stretch after its last look is not
// booked on that look's frame alone. Scripted clocks, 10 ms per interval.
TEST_F(SamplerTest, CPUNoSamplePlacedGoesWhereTheThreadsSamplesFoundItRunning) {
  jmethodID a = myStacks.method("a"), b = myStacks.method("b"), n = myStacks.method("read0");
  const int fa = pathOf({a}), fb = pathOf({a, b}), fn = pathOf({a, b, n});
  const int ended = ourFrameStorage.getEndedBetweenSamplesFrame();
  constexpr jint kInNative = kAliveRunnable | JVMTI_THREAD_STATE_IN_NATIVE;
  ourStatus = INITIAL_STATUS | CPU_TIMES_BIT;
  const int savedPeriod = CPUSampler::samplingPeriodMs();
  enum Where { kRunningInB, kRunningInA, kBlockedInRead };
  struct Case {
    const char* what;
    bool young;
    std::vector<Where> samples;  // 10 ms of CPU before each, and 10 ms after the last
    int64_t expectAtA, expectAtB;  // self time of a and of b
  } cases[] = {
      // A server thread that burns CPU between requests and is found blocked
      // in its read at every sample but one: all of its CPU goes to b, where
      // that one sample found it running.
      {"found blocked at every sample but one", false,
       {kBlockedInRead, kRunningInB, kBlockedInRead, kBlockedInRead}, 0, 5 * kIntervalCPUNs},
      // The samples found it in a once and in b once: what the blocked ones
      // carried to its end goes to both, by the CPU each sample closed
      // (a 10 ms, b 20 ms, with what the first blocked one carried).
      {"blocked, running in a, running in b, blocked", false,
       {kRunningInA, kBlockedInRead, kRunningInB, kBlockedInRead}, 5 * kIntervalCPUNs / 3,
       5 * kIntervalCPUNs * 2 / 3},
      // A young thread's looks, 2 ms of CPU apart: a, a, b, then its end.
      // Looks at ages looked at alike stand for alike: the 8 ms it used go
      // a third to b, where the stretch after the last look went whole to b
      // before (3 ms), and where looks that stood for what they closed gave
      // b 2 ms.
      {"young: a, a, then a short last phase in b", true, {kRunningInA, kRunningInA, kRunningInB}, 16000000 / 3,
       8000000 / 3},
  };
  CPUSampler::setSamplingPeriodMs(2);
  YoungLookRates::reset();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RecordedStacks::forgetThreads();
    ThreadInfo* info = newThread(k.what, kIdle);
    ScriptedThreadClocks::Clock& clock = myClocks.at(info->myNativeThreadID);
    info->myLastCPUTimeNs = clock.cpuNs;
    if (k.young) {
      info->myYoungUntilNs = 1;  // young until its end
      info->myYoungFromCPUNs = clock.cpuNs;
    }
    const int64_t step = k.young ? 2000000 : kIntervalCPUNs;
    for (Where where : k.samples) {
      clock.cpuNs += step;
      clock.runStamp += 1000;
      clock.stampStep = where == kBlockedInRead ? 0 : 1;
      RecordedStacks stacks;
      if (where == kBlockedInRead) {
        stacks.add(stacks.thread(info), kInNative, {a, b, n}, true);
        info->myVoluntarySwitches = -1;  // it waited: not merely preempted
      } else {
        stacks.add(stacks.thread(info), kAliveRunnable, where == kRunningInA ? std::vector<jmethodID>{a}
                                                                             : std::vector<jmethodID>{a, b});
      }
      CPUSampler::readClocksBeforeCapture();
      CPUSampler::sampleStacks(nullptr, stacks.stacks(), stacks.count(), kWallNs, RecordedStacks::lookup);
    }
    clock.cpuNs += step;
    CPUSampler::chargeEndingThread(info, clock.cpuNs);
    const int64_t used = static_cast<int64_t>(k.samples.size() + 1) * step;
    const int64_t atB = std::max<int64_t>(timeAt(info, fb), 0);
    const int64_t atA = timeAt(info, fa) - atB;
    EXPECT_EQ(atA + atB, used) << "all of it booked, once";
    EXPECT_EQ(record(info, ended), nullptr) << "nothing left to the frame of threads ended between samples";
    EXPECT_EQ(record(info, fn), nullptr) << "nothing where it stood blocked";
    EXPECT_NEAR(atA, k.expectAtA, 2);
    EXPECT_NEAR(atB, k.expectAtB, 2);
  }
  CPUSampler::setSamplingPeriodMs(savedPeriod);
  ourStatus = INITIAL_STATUS;
}

// The room of running samples: within it each frame keeps its weight; past
// it a merged entry books to each of its frames, on average, their weights.
TEST_F(SamplerTest, RunningSamplesKeepEachFramesShareOnAverageWhenMerged) {
  RunningSamples exact;
  for (int f = 1; f <= RunningSamples::kRoom; f++) exact.add(f, f * 1000);
  exact.add(3, 3000);
  ASSERT_EQ(exact.count(), RunningSamples::kRoom);
  EXPECT_EQ(exact.weight(2), 6000);

  // Twice the room, frame f of weight f: every frame's expected weight is
  // its own, over many merges.
  constexpr int kFrames = 2 * RunningSamples::kRoom;
  constexpr int kRuns = 20000;
  double expected[kFrames + 1] = {}, got[kFrames + 1] = {};
  RunningSamples::seed(7);
  for (int run = 0; run < kRuns; run++) {
    RunningSamples merged;
    for (int f = 1; f <= kFrames; f++) merged.add(f, f * 1000);
    for (int i = 0; i < merged.count(); i++) got[merged.frame(i)] += merged.weight(i);
  }
  for (int f = 1; f <= kFrames; f++) {
    expected[f] = f * 1000.0 * kRuns;
    EXPECT_NEAR(got[f] / expected[f], 1.0, 0.05) << "frame " << f;
  }
}

// A young thread's looks fall at some ages more often than at others, and
// a short phase at either end of it still gets on average its share of its
// CPU. Scripted youths of 8 ms, a 2 ms phase first or last, in two
// schedules: looks on the thread's CPU, the first within 1 ms, each later
// one 1 to 3 ms after the one before and a quarter of them 3 ms later still
// (a pass in between); and looks only on the sampler's ticks, 0.9 to 1.2 ms
// of the thread's CPU apart from its start, once 1 to 3 ms passed since
// the last (the first as the schedule draws it). Shared equally among the
// looks, the short phase got 0.37 and 0.21 of the CPU in the first
// schedule, 0.19 first in the second; weighted by rates in quarter
// milliseconds of age, 0.13 and 0.33 in the second.
TEST_F(SamplerTest, AYoungThreadsShortPhaseGetsItsShareFirstOrLast) {
  jmethodID run = myStacks.method("run"), shortPhase = myStacks.method("shortPhase"),
            longPhase = myStacks.method("longPhase");
  const int fs = pathOf({run, shortPhase}), fl = pathOf({run, longPhase});
  ourStatus = INITIAL_STATUS | CPU_TIMES_BIT;
  constexpr int64_t kUsedNs = 8000000, kShortNs = 2000000, kMsNs = 1000000;
  constexpr int kYouths = 4000;
  uint64_t random = 0x9E3779B97F4A7C15ULL;
  const auto draw = [&random](int64_t low, int64_t high) {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return low + static_cast<int64_t>((random >> 11) % static_cast<uint64_t>(high - low));
  };
  // The ages of one youth's looks.
  const auto onItsCPU = [&draw]() {
    std::vector<int64_t> ages;
    for (int64_t age = draw(0, kMsNs); age < kUsedNs; age += draw(kMsNs, 3 * kMsNs) + (draw(0, 4) == 0 ? 3 * kMsNs : 0)) {
      ages.push_back(age);
    }
    return ages;
  };
  const auto onTicks = [&draw]() {
    std::vector<int64_t> ages;
    // The first look's due point as the schedule draws it: even below
    // 1 ms, then falling off linearly to 3 ms.
    int64_t due = draw(0, 2) == 0 ? draw(0, kMsNs)
                                  : 3 * kMsNs - static_cast<int64_t>(2 * kMsNs * std::sqrt(1 - draw(0, kMsNs) / 1e6));
    for (int64_t tick = draw(9 * kMsNs / 10, 12 * kMsNs / 10); tick < kUsedNs; tick += draw(9 * kMsNs / 10, 12 * kMsNs / 10)) {
      if (tick >= due) {
        ages.push_back(tick);
        due = tick + draw(kMsNs, 3 * kMsNs);
      }
    }
    return ages;
  };
  struct Schedule {
    const char* what;
    std::function<std::vector<int64_t>()> ages;
  } schedules[] = {{"on its CPU", onItsCPU}, {"on the sampler's ticks", onTicks}};
  for (const Schedule& schedule : schedules) {
    for (const bool shortFirst : {true, false}) {
      SCOPED_TRACE(std::string(schedule.what) + (shortFirst ? ", short phase first" : ", short phase last"));
      YoungLookRates::reset();
      ThreadInfo* info = newThread(shortFirst ? "first" : "last", kIdle);
      for (int y = 0; y < kYouths; y++) {
        info->myYoungUntilNs = 1;
        info->myYoungFromCPUNs = 0;
        info->myLastCPUTimeNs = 0;
        for (int64_t age : schedule.ages()) {
          const bool inShort = shortFirst ? age < kShortNs : age >= kUsedNs - kShortNs;
          YoungThreads::foundRunning(info, inShort ? fs : fl, 0, age);
        }
        YoungThreads::endYouth(info, kUsedNs);
      }
      info->myYoungUntilNs = 0;
      const double atShort = static_cast<double>(timeAt(info, fs)), atLong = static_cast<double>(timeAt(info, fl));
      EXPECT_DOUBLE_EQ(atShort + atLong, static_cast<double>(kYouths * kUsedNs)) << "all of it booked";
      EXPECT_NEAR(atShort / (atShort + atLong), 0.25, 0.03);
    }
  }
  ourStatus = INITIAL_STATUS;
}

}  // namespace
