// A platform thread's start and end as the agent's ThreadStart and ThreadEnd
// handlers run them (agent/ThreadEvents.cpp), on a JVM created in this
// process (-Xcheck:jni), with sampling on: the thread is charged the CPU its
// own clock counts from the end of its start event to the start of its end
// event, on the frames its samples found, and nothing from before. The
// samples are recorded stacks charged by the pass's rule on the thread's
// real clock.

#include <gtest/gtest.h>
#include <jvmti.h>

#include <unistd.h>

#include <atomic>
#include <limits>
#include <string>
#include <vector>

#include "agent/CoreNatives.h"
#include "agent/ThreadEvents.h"
#include "agent/VMEvents.h"
#include "database/DB.h"
#include "database/ThreadFrameIndex.h"
#include "engines/CPUSampler.h"
#include "engines/KFrameStorage.h"
#include "engines/YoungLookRates.h"
#include "engines/YoungThreads.h"
#include "foundation/AgentThreadPacing.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KLock.h"
#include "foundation/PlatformServices.h"
#include "tests/support/InJVMEngineTest.h"
#include "tests/support/SamplingTestSupport.h"
#include "tests/support/TestJVM.h"

namespace {

constexpr int64_t kBurnNs = 10000000;
constexpr int64_t kWallNs = 20000000;
// What the handlers' own work and the test's bookkeeping between a clock
// reading and the next burn may add: the charges are read from the thread's
// own CPU clock, so this bounds only the agent's and the test's code, not
// the machine's load.
constexpr int64_t kSlackNs = 2000000;

void burn(int64_t ns) {
  const int64_t until = getCurrentThreadCPUTimeNs() + ns;
  volatile uint64_t x = 1;
  while (getCurrentThreadCPUTimeNs() < until) {
    for (int i = 0; i < 10000; i++) x = x * 6364136223846793005ULL + 1;
  }
}

class ThreadEventsJVMTest : public InJVMEngineTest {
 protected:
  void SetUp() override {
    InJVMEngineTest::SetUp();
    jclass threadClass = myJNI->FindClass("java/lang/Thread");
    jmethodID current = myJNI->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
    myThread = myJNI->CallStaticObjectMethod(threadClass, current);
    ASSERT_FALSE(myJNI->ExceptionCheck());
    myJNI->DeleteLocalRef(threadClass);
    ourStatus = INITIAL_STATUS | CPU_TIMES_BIT;
  }

  void TearDown() override {
    ourStatus = INITIAL_STATUS;
    RecordedStacks::forgetThreads();
    myJNI->DeleteLocalRef(myThread);
    expectNoJNIWarnings();
    EngineTest::TearDown();
  }

  // A pass that finds the thread at path, in Java code.
  void pass(ThreadInfo* info, const std::vector<jmethodID>& path) {
    LockHolder holder(&ourLock, LOCK_PLACE);
    RecordedStacks stacks;
    stacks.add(stacks.thread(info), JVMTI_THREAD_STATE_ALIVE | JVMTI_THREAD_STATE_RUNNABLE, path);
    CPUSampler::readClocksBeforeCapture();
    CPUSampler::sampleStacks(myJNI, stacks.stacks(), stacks.count(), kWallNs, RecordedStacks::lookup);
  }

  jobject myThread = nullptr;
  RecordedStacks myStacks;
};

// Each case burns the same CPU before the start, between its samples and
// after the last one, and reads where the handlers and the passes put it.
TEST_F(ThreadEventsJVMTest, AThreadIsChargedItsCPUFromItsStartEventToItsEndEvent) {
  jmethodID a = myStacks.method("a"), b = myStacks.method("b"), c = myStacks.method("c");
  const auto pathOf = [](std::initializer_list<jmethodID> methods) {
    int frame = 0;
    for (jmethodID m : methods) frame = ourFrameStorage.getChild(frame, ourMethodID2MethodIndex.get(m));
    return frame;
  };
  const int fb = pathOf({a, b}), fc = pathOf({a, c});
  const int ended = ourFrameStorage.getEndedBetweenSamplesFrame();
  // A thread that starts while sampling runs is young: its samples share
  // all it used, each as much as a look at its age stands for (here the
  // same: a look in each step of age its youth covered).
  struct Case {
    const char* what;
    std::vector<std::vector<jmethodID>> samples;  // a burn before each, and one after the last
    // Of the burns after the start: b's share, c's share, the ended frame's.
    double atB, atC, atEnded;
  } cases[] = {
      // No sample placed it: all of it where the reader says so.
      {"no sample", {}, 0, 0, 1},
      // The one sample takes all since the start.
      {"one sample", {{a, b}}, 2, 0, 0},
      // Two samples in different methods share all of it.
      {"two samples", {{a, b}, {a, c}}, 1.5, 1.5, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    YoungLookRates::reset();  // no earlier youth's ages in the rates
    burn(kBurnNs);  // before its start: never the profile's
    threadStarted(myJNI, myThread, false);
    ThreadInfo* info = getThreadInfoJVMTI(nullptr);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->myYoungUntilNs, 0);
    const int indexForTFI = info->myIndexForTFI;
    for (const std::vector<jmethodID>& path : k.samples) {
      burn(kBurnNs);
      pass(info, path);
    }
    burn(kBurnNs);
    threadEnded(myJNI, myThread, false);
    ASSERT_EQ(getThreadInfoJVMTI(nullptr), nullptr);
    // The thread's rows outlive its ThreadInfo.
    const auto timeAt = [indexForTFI](int frame) -> int64_t {
      const int tfi = ourDB->threadFrameIndex->getTFI(indexForTFI, frame, false);
      return tfi < 0 ? 0 : ourDB->cpuProfilingTable->getRecord(tfi)->time;
    };
    const int64_t boundaries = static_cast<int64_t>(k.samples.size()) + 1;
    for (const auto& [frame, burns] : {std::pair<int, double>{fb, k.atB}, {fc, k.atC}, {ended, k.atEnded}}) {
      const int64_t expected = static_cast<int64_t>(burns * kBurnNs);
      EXPECT_GE(timeAt(frame), expected) << "frame " << frame;
      EXPECT_LE(timeAt(frame), expected + (burns == 0 ? 0 : boundaries * kSlackNs)) << "frame " << frame;
    }
  }
}

// A young thread's look is decided and charged under ourLock, its stack
// taken between with no lock held. A thread that ends in between, whether
// or not its CPU data was cleared first (which forgets its looks), leaves
// its reference to the look, which deletes it once done: the end must not
// delete what the capture uses. (Before the hand-off, the capture after the
// end found a deleted reference and took nothing.) A thread that ends
// before the capture leaves its ThreadInfo freed; the charge step then
// books nothing for it.
TEST_F(ThreadEventsJVMTest, AThreadThatEndsWhileItsLookIsTakenLeavesItsReferenceToTheLook) {
  const struct {
    const char* what;
    bool endBeforeCapture;
    bool clearFirst;
  } cases[] = {
      {"ends before the capture", true, false},
      {"ends after the capture", false, false},
      {"cleared, then ends before the capture", true, true},
  };
  for (const auto& c : cases) {
    const bool endBeforeCapture = c.endBeforeCapture;
    SCOPED_TRACE(c.what);
    YoungLookRates::reset();
    threadStarted(myJNI, myThread, false);
    ThreadInfo* info = getThreadInfoJVMTI(nullptr);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->myYoungUntilNs, 0);
    {
      // The youth is two sampling periods of wall time: beside other work
      // this thread can wait for a CPU longer than that while it burns, and
      // would have grown up before its look is decided. The case is about
      // the look's reference, not the youth's span: it lasts the case.
      LockHolder holder(&ourLock, LOCK_PLACE);
      info->myYoungUntilNs = std::numeric_limits<int64_t>::max();
    }
    burn(2 * YoungThreads::kMaxSpacingNs);  // past the first look's clock, wherever it was drawn
    ASSERT_EQ(YoungThreads::decideLooks(), 1);
    if (c.clearFirst) {
      Java_com_corvane_runtime_Core_clearCPUData0(myJNI, nullptr);
    }
    if (endBeforeCapture) {
      threadEnded(myJNI, myThread, false);
    }
    EXPECT_EQ(YoungThreads::captureLooks(myJNI), 1);
    if (!endBeforeCapture) {
      threadEnded(myJNI, myThread, false);
    }
    YoungThreads::chargeLooks(myJNI, kWallNs);
    ASSERT_EQ(getThreadInfoJVMTI(nullptr), nullptr);
    EXPECT_FALSE(YoungThreads::any());
  }
}

// A thread that becomes young just as the sampler has chosen a wait of a
// whole period (an hour here) wakes it: its looks come within its youth,
// not after the period. The test's thread starts at that very moment (the
// hook runs between the sampler's choice and its wait, and gives the start
// time to go as far as it can); the sampler's next choice, a young one,
// shows that it woke. Before the choice was made under the sampler's
// monitor, the start's notify came while no one waited and went unheard.
TEST_F(ThreadEventsJVMTest, AThreadBecomingYoungAsTheSamplerChoosesItsWaitWakesIt) {
  ASSERT_EQ(ourJVMTI->CreateRawMonitor("cvp_jvmti_sampler_lock", &ourJVMTISamplerLock), JVMTI_ERROR_NONE);
  CPUSampler::setSamplingPeriodMs(3600 * 1000);
  static std::atomic<int> choices{0};
  ourBeforeSamplerWaitForTest = [] {
    if (choices.fetch_add(1) == 0) usleep(300 * 1000);
  };
  jthread sampler = createThreadObject(myJNI, "CVPAgent-CPUSampler");
  ASSERT_EQ(ourJVMTI->RunAgentThread(sampler, sampler_thread_entry, nullptr, JVMTI_THREAD_MAX_PRIORITY),
            JVMTI_ERROR_NONE);
  // The bounds only turn a hang into a failure.
  for (int i = 0; i < 3000 && choices.load() == 0; i++) usleep(10 * 1000);
  ASSERT_EQ(choices.load(), 1) << "the sampler chose no wait";
  threadStarted(myJNI, myThread, false);
  for (int i = 0; i < 1000 && choices.load() < 2; i++) usleep(10 * 1000);
  EXPECT_GE(choices.load(), 2) << "the sampler slept on through the thread's youth";
  stopAgentThreads(ourJVMTI, {ourJVMTISamplerLock});
  jint state = 0;
  for (int i = 0; i < 3000 && (state & JVMTI_THREAD_STATE_TERMINATED) == 0; i++) {
    usleep(10 * 1000);
    ASSERT_EQ(ourJVMTI->GetThreadState(sampler, &state), JVMTI_ERROR_NONE);
  }
  EXPECT_NE(state & JVMTI_THREAD_STATE_TERMINATED, 0) << "the sampler did not end at the stop";
  ourBeforeSamplerWaitForTest = nullptr;
  threadEnded(myJNI, myThread, false);
  myJNI->DeleteLocalRef(sampler);
}

}  // namespace
