// The agent's own threads on a JVM created in this process (-Xcheck:jni):
// between rounds of work they wait in a state the VM counts as blocked, not
// in native code (the VM's exit waits up to 300 ms for threads in native
// code), and the stop request of VM death ends them, however long the wait
// they are in.

#include <gtest/gtest.h>
#include <jvmti.h>
#include <unistd.h>

#include "agent/Options.h"
#include "agent/VMEvents.h"
#include "engines/CPUSampler.h"
#include "foundation/AgentThreadPacing.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "tests/support/TestJVM.h"

namespace {

// Bounds of the polls below: far above any real delay, they only turn a
// hang into a failure.
constexpr int kLookMs = 10;
constexpr int kMaxLooks = 3000;

class AgentThreadsJVMTest : public ::testing::Test {
 protected:
  void SetUp() override {
    myJNI = TestJVM::env();
    ASSERT_EQ(TestJVM::vm()->GetEnv(reinterpret_cast<void**>(&myJVMTI), JVMTI_VERSION_1_1), JNI_OK);
    ourJVMTI = myJVMTI;
    TestJVM::takeOutput();
  }

  void TearDown() override {
    if (myThread != nullptr) myJNI->DeleteLocalRef(myThread);
    expectNoJNIWarnings();
  }

  void start(const char* name, jvmtiStartFunction body, void* arg) {
    myThread = createThreadObject(myJNI, name);
    ASSERT_EQ(myJVMTI->RunAgentThread(myThread, body, arg, JVMTI_THREAD_MAX_PRIORITY), JVMTI_ERROR_NONE);
  }

  jint state() {
    jint state = 0;
    EXPECT_EQ(myJVMTI->GetThreadState(myThread, &state), JVMTI_ERROR_NONE);
    return state;
  }

  // True once the thread was seen alive and outside native code on five
  // looks in a row. A thread in sleep() never is: JVMTI reports it in
  // native code for the whole sleep.
  bool seenBlockedBetweenRounds() {
    int streak = 0;
    for (int i = 0; i < kMaxLooks && streak < 5; i++) {
      const jint s = state();
      const bool blocked = (s & JVMTI_THREAD_STATE_ALIVE) != 0 && (s & JVMTI_THREAD_STATE_IN_NATIVE) == 0;
      streak = blocked ? streak + 1 : 0;
      usleep(kLookMs * 1000);
    }
    return streak == 5;
  }

  bool endsAfterStop(jrawMonitorID monitor) {
    stopAgentThreads(myJVMTI, {monitor});
    for (int i = 0; i < kMaxLooks; i++) {
      const jint s = state();
      if ((s & JVMTI_THREAD_STATE_TERMINATED) != 0) return true;
      usleep(kLookMs * 1000);
    }
    return false;
  }

  JNIEnv* myJNI = nullptr;
  jvmtiEnv* myJVMTI = nullptr;
  jthread myThread = nullptr;
};

TEST_F(AgentThreadsJVMTest, HeapDumpDetectorWaitsBlockedAndEndsAtStop) {
  jrawMonitorID monitor = nullptr;
  ASSERT_EQ(myJVMTI->CreateRawMonitor("cvp_jvmti_oome_detector_lock", &monitor), JVMTI_ERROR_NONE);
  // No -XX:HeapDumpPath: it watches java_pid<pid>.hprof in the working
  // directory, which never appears.
  start("CVPAgent-OOMESnapshotDetector", oome_detector_thread_entry, monitor);
  EXPECT_TRUE(seenBlockedBetweenRounds()) << "state " << std::hex << state();
  EXPECT_TRUE(endsAfterStop(monitor)) << "state " << std::hex << state();
}

// The period is an hour: only the stop's notification can end the wait.
TEST_F(AgentThreadsJVMTest, SamplerInAnHourLongPeriodEndsAtStop) {
  ASSERT_EQ(myJVMTI->CreateRawMonitor("cvp_jvmti_sampler_lock", &ourJVMTISamplerLock), JVMTI_ERROR_NONE);
  startupOptions().mySamplingPeriodMs = 3600 * 1000;
  ourStatus = CPU_TIMES_BIT;
  start("CVPAgent-CPUSampler", sampler_thread_entry, nullptr);
  EXPECT_TRUE(seenBlockedBetweenRounds()) << "state " << std::hex << state();
  EXPECT_TRUE(endsAfterStop(ourJVMTISamplerLock)) << "the wait was not cut short; state " << std::hex << state();
}

// A stop that came first is not waited through: the idle sampler leaves at
// its first look.
TEST_F(AgentThreadsJVMTest, AThreadStartedAfterTheStopEndsAtOnce) {
  ASSERT_EQ(myJVMTI->CreateRawMonitor("cvp_jvmti_sampler_lock", &ourJVMTISamplerLock), JVMTI_ERROR_NONE);
  ourStatus = INITIAL_STATUS & ~CPU_TIMES_BIT;
  startupOptions().mySamplingPeriodMs = 3600 * 1000;
  stopAgentThreads(myJVMTI, {});
  EXPECT_TRUE(agentThreadsStopping());
  start("CVPAgent-CPUSampler", sampler_thread_entry, nullptr);
  EXPECT_TRUE(endsAfterStop(ourJVMTISamplerLock)) << "state " << std::hex << state();
}

}  // namespace
