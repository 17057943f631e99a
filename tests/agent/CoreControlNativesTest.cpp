// The Core control natives that need no Java arguments: stopping CPU
// profiling and clearing CPU data, on the agent database.

#include <gtest/gtest.h>

#include "agent/CoreNatives.h"
#include "database/ThreadFrameIndex.h"
#include "engines/KFrameStorage.h"
#include "foundation/PlatformServices.h"
#include "tests/support/EngineTestSupport.h"

namespace {

class CoreControlNativesTest : public EngineTest {};

TEST_F(CoreControlNativesTest, StopAnswersWhatRanAndLeavesOtherModes) {
  struct Case {
    jlong status;
    jint answer;
    jlong after;
  } cases[] = {{INITIAL_STATUS, 0, INITIAL_STATUS},
               {INITIAL_STATUS | CPU_TIMES_BIT | CPU_J2EE_BIT | MONITORS_BIT, 2, INITIAL_STATUS | MONITORS_BIT}};
  // Stopping tracing redefines the Callback class, which needs a live VM:
  // tracing_e2e stops it through Core and expects 1.
  for (const Case& c : cases) {
    ourStatus = c.status;
    EXPECT_EQ(Java_com_corvane_runtime_Core_stopCPUProfiling0(nullptr, nullptr), c.answer) << c.status;
    EXPECT_EQ(ourStatus.load(), c.after) << c.status;
  }
}

TEST_F(CoreControlNativesTest, ClearCPUDataEmptiesTheTimesMarksTheTablesAndKeepsTheTree) {
  // A thread whose CPU clock is the test thread's own.
  ThreadInfo* live = new ThreadInfo("live", "main", getCurrentThreadNativeID());
  live->onThreadStart();
  const int frame = ourFrameStorage.getChild(0, KMethod::getByName("run", "()V", "Cls"));
  live->getCPUProfilingRecord(frame, true)->time = 5;
  live->getCPUProfilingRecord(frame, true)->stamp = 1;
  ourOldestDeadThreads->getCPUProfilingRecord(frame, true)->time = 7;
  live->myLastCPUTimeNs = 123;
  live->myNeedsWallTimeCorrection = true;
  ourDB->myCurrentStamp = 6;

  const int64_t beforeNs = getCurrentThreadCPUTimeNs();
  Java_com_corvane_runtime_Core_clearCPUData0(nullptr, nullptr);
  const int64_t afterNs = getCurrentThreadCPUTimeNs();

  // The next sample charges only the CPU used after the clear.
  EXPECT_GE(live->myLastCPUTimeNs, beforeNs) << "the clear reads the thread's clock";
  EXPECT_LE(live->myLastCPUTimeNs, afterNs);
  EXPECT_FALSE(live->myNeedsWallTimeCorrection);
  EXPECT_EQ(live->getCPUProfilingRecord(frame, true)->time, 0);
  EXPECT_EQ(ourOldestDeadThreads->getCPUProfilingRecord(frame, true)->time, 0);
  EXPECT_EQ(ourDB->tableGenerationTable->getRecordModificationStamp(CPUPROFILING_TABLE_ID), 6);
  EXPECT_EQ(ourDB->tableGenerationTable->getRecordModificationStamp(J2EE_TABLE_ID), 6);
  EXPECT_EQ(ourFrameStorage.getParent(frame), 0) << "the call tree stays";
  EXPECT_GE(ourDB->threadFrameIndex->getTFI(live->myIndexForTFI, frame, false), 0) << "thread-frame rows stay";

  Java_com_corvane_runtime_Core_clearAllocationData0(nullptr, nullptr);
  EXPECT_EQ(ourDB->tableGenerationTable->getRecordModificationStamp(ALLOCINFO_TABLE_ID), 6);
  live->onThreadEnd();
  delete live;
}

}  // namespace

// A JNI environment whose classes lack every method: a look-up leaves
// NoSuchMethodError pending, as the VM does, and any further call but the
// exception functions, made while it is pending, is counted (-Xcheck:jni
// warns of each).
struct NoMethodsJNI {
  static NoMethodsJNI* of(JNIEnv* env) { return reinterpret_cast<NoMethodsJNI*>(env); }

  NoMethodsJNI() {
    functions = {};
    functions.GetStaticMethodID = [](JNIEnv* env, jclass, const char*, const char*) -> jmethodID {
      NoMethodsJNI* self = of(env);
      if (self->pending) self->callsWithExceptionPending++;
      self->pending = true;
      return nullptr;
    };
    functions.ExceptionCheck = [](JNIEnv* env) -> jboolean { return of(env)->pending ? JNI_TRUE : JNI_FALSE; };
    functions.ExceptionClear = [](JNIEnv* env) { of(env)->pending = false; };
    env.functions = &functions;
  }

  JNIEnv env;  // first: a JNIEnv* to it is a NoMethodsJNI*
  JNINativeInterface_ functions;
  bool pending = false;
  int callsWithExceptionPending = 0;
};

TEST(MeasureTracedCallCost, AMissingRoundMethodMakesNoCallWithTheExceptionPending) {
  NoMethodsJNI jni;
  int anyClass = 0;
  EXPECT_EQ(0, Java_com_corvane_runtime_Core_measureTracedCallCost0(&jni.env, nullptr,
                                                                      reinterpret_cast<jclass>(&anyClass)));
  EXPECT_EQ(0, jni.callsWithExceptionPending);
  EXPECT_FALSE(jni.pending) << "nothing is left pending for Java";
}
