// Allocation recording on a JVM created in this process (-Xcheck:jni): the
// counts, sizes and tags of recorded objects, generation marks kept, objects
// reported twice, and the tags that the VM's late ObjectFree events give
// back after a collection.

#include <jvmti.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "agent/VMEvents.h"
#include "engines/AllocationRecorder.h"
#include "engines/ObjectEnumerator.h"
#include "engines/ProfilingSettings.h"
#include "engines/ThreadInfo.h"
#include "foundation/JVMTIGlobals.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestJVM.h"

namespace {

jvmtiEnv* taggingEnv() {
  static jvmtiEnv* env = [] {
    jvmtiEnv* jvmti = nullptr;
    EXPECT_EQ(TestJVM::vm()->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_1), JNI_OK);
    jvmtiCapabilities capabilities;
    std::memset(&capabilities, 0, sizeof capabilities);
    capabilities.can_tag_objects = 1;
    capabilities.can_generate_object_free_events = 1;
    EXPECT_EQ(jvmti->AddCapabilities(&capabilities), JVMTI_ERROR_NONE);
    jvmtiEventCallbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.ObjectFree = object_free_handler;
    EXPECT_EQ(jvmti->SetEventCallbacks(&callbacks, sizeof callbacks), JVMTI_ERROR_NONE);
    EXPECT_EQ(jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_OBJECT_FREE, nullptr), JVMTI_ERROR_NONE);
    return jvmti;
  }();
  return env;
}

class AllocationRecorderJVMTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    myJNI = TestJVM::env();
    ourJVMTI = taggingEnv();
    ourObjectEnumerator = &myPool;
    TestJVM::takeOutput();
    jclass threadClass = myJNI->FindClass("java/lang/Thread");
    jmethodID current = myJNI->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
    myThread = myJNI->CallStaticObjectMethod(threadClass, current);
    ASSERT_FALSE(myJNI->ExceptionCheck());
    myJNI->DeleteLocalRef(threadClass);
    ThreadInfo::handleThreadStart(myJNI, myThread);
    myInfo = getThreadInfoJVMTI(nullptr);
    ASSERT_NE(myInfo, nullptr);
    myFrame = ourFrameStorage.getStartupFrame();
    ourAllocationRecordingSettings.recordEachEnabled = true;
    ourAllocationRecordingSettings.recordEach = 1;
    ourAllocationRecordingSettings.sizeLimitEnabled = false;
    ourStatus |= ALLOCATION_RECORDING_BIT;
  }

  void TearDown() override {
    ourStatus &= ~ALLOCATION_RECORDING_BIT;
    // Every object these tests tagged is collected before the pool goes.
    collectUntil([this] { return myPool.getLiveCount() == 0; });
    ourObjectEnumerator = nullptr;
    ThreadInfo::handleThreadEnd(myJNI, myThread);
    myJNI->DeleteLocalRef(myThread);
    expectNoJNIWarnings();
    EngineTest::TearDown();
  }

  jlong tagOf(jobject object) {
    jlong tag = 0;
    EXPECT_EQ(ourJVMTI->GetTag(object, &tag), JVMTI_ERROR_NONE);
    return tag;
  }

  jlong sizeOf(jobject object) {
    jlong size = 0;
    EXPECT_EQ(ourJVMTI->GetObjectSize(object, &size), JVMTI_ERROR_NONE);
    return size;
  }

  // Collects until done() holds: ObjectFree events come late, from the
  // VM's own thread, so one collection may not show them yet.
  template <typename Done>
  bool collectUntil(Done done) {
    jclass system = myJNI->FindClass("java/lang/System");
    jmethodID gc = myJNI->GetStaticMethodID(system, "gc", "()V");
    for (int i = 0; i < 200 && !done(); i++) {
      myJNI->CallStaticVoidMethod(system, gc);
      EXPECT_FALSE(myJNI->ExceptionCheck());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    myJNI->DeleteLocalRef(system);
    return done();
  }

  ObjectEnumerator myPool;
  JNIEnv* myJNI = nullptr;
  jobject myThread = nullptr;
  ThreadInfo* myInfo = nullptr;
  int myFrame = 0;
};

TEST_F(AllocationRecorderJVMTest, RecordedObjectsAreCountedWithTheirSizeAndTaggedWithTheirAllocator) {
  jintArray small = myJNI->NewIntArray(3);
  jintArray large = myJNI->NewIntArray(300);
  EXPECT_EQ(cvpInitImpl(myJNI, small, myFrame), myFrame);
  EXPECT_EQ(cvpInitImpl(myJNI, large, myFrame), myFrame);

  AllocInfoRecord* counted = myInfo->getAllocInfo(myFrame);
  EXPECT_EQ(counted->count, 2);
  EXPECT_EQ(counted->bytes, sizeOf(small) + sizeOf(large));
  for (jobject object : {static_cast<jobject>(small), static_cast<jobject>(large)}) {
    const jlong tag = tagOf(object);
    ASSERT_GT(static_cast<int32_t>(tag), 0);
    AllocatorRecord* allocator = myPool.getAllocator(static_cast<int32_t>(tag));
    EXPECT_EQ(allocator->trn, myInfo->myTRN);
    EXPECT_EQ(allocator->frame, myFrame);
  }
  myJNI->DeleteLocalRef(small);
  myJNI->DeleteLocalRef(large);
}

TEST_F(AllocationRecorderJVMTest, SamplingTakesEachNthAndEverythingAtTheSizeLimit) {
  ourAllocationRecordingSettings.recordEach = 10;
  ourAllocationRecordingSettings.sizeLimitEnabled = true;
  jintArray probe = myJNI->NewIntArray(100);
  ourAllocationRecordingSettings.sizeLimit = static_cast<int>(sizeOf(probe));
  AllocationRecorder::setAllocationCount(0);
  int recorded = 0;
  for (int i = 0; i < 40; i++) {
    jintArray array = myJNI->NewIntArray(i == 5 ? 100 : 2);
    if (cvpInitImpl(myJNI, array, myFrame) == myFrame && static_cast<int32_t>(tagOf(array)) > 0) recorded++;
    myJNI->DeleteLocalRef(array);
  }
  // The 10th, 20th, 30th and 40th, and the one at the limit.
  EXPECT_EQ(recorded, 5);
  EXPECT_EQ(myInfo->getAllocInfo(myFrame)->count, 5);
  myJNI->DeleteLocalRef(probe);
}

TEST_F(AllocationRecorderJVMTest, AGenerationMarkStaysAndAnObjectIsTaggedOnce) {
  jintArray array = myJNI->NewIntArray(4);
  const jlong generationMark = static_cast<jlong>(3) << 32;
  ASSERT_EQ(ourJVMTI->SetTag(array, generationMark), JVMTI_ERROR_NONE);
  cvpInitImpl(myJNI, array, myFrame);
  const jlong tag = tagOf(array);
  EXPECT_EQ(tag >> 32, 3);
  EXPECT_GT(static_cast<int32_t>(tag), 0);

  // Reported again (a class defined through JNI is also prepared): the
  // first row stays, no second one is handed out and never given back.
  const int live = myPool.getLiveCount();
  EXPECT_EQ(cvpInitImpl(myJNI, array, -1), -1);
  EXPECT_EQ(tagOf(array), tag);
  EXPECT_EQ(myPool.getLiveCount(), live);
  EXPECT_EQ(myInfo->getAllocInfo(myFrame)->count, 1);
  myJNI->DeleteLocalRef(array);
}

TEST_F(AllocationRecorderJVMTest, NothingIsRecordedWhileOffOrForAnUnknownHint) {
  ourStatus &= ~ALLOCATION_RECORDING_BIT;
  jintArray array = myJNI->NewIntArray(4);
  EXPECT_EQ(cvpInitImpl(myJNI, array, myFrame), myFrame);
  EXPECT_EQ(tagOf(array), 0);
  ourStatus |= ALLOCATION_RECORDING_BIT;
  // A hint naming no frame is taken as none: this native thread has no Java
  // stack, so the object falls to the root and is not recorded.
  EXPECT_EQ(cvpInitImpl(myJNI, array, 987654), 0);
  EXPECT_EQ(tagOf(array), 0);
  myJNI->DeleteLocalRef(array);
}

// The VM reports frees late and on its own thread; every tag comes back
// exactly once, and the ids are handed out again.
TEST_F(AllocationRecorderJVMTest, FreedObjectsGiveTheirTagsBack) {
  constexpr int kObjects = 2000;
  for (int i = 0; i < kObjects; i++) {
    jintArray array = myJNI->NewIntArray(8);
    cvpInitImpl(myJNI, array, myFrame);
    myJNI->DeleteLocalRef(array);
  }
  EXPECT_EQ(myPool.getLiveCount(), kObjects);
  EXPECT_TRUE(collectUntil([this] { return myPool.getLiveCount() == 0; }));
  EXPECT_EQ(myPool.getIgnoredReturnCount(), 0);
  const int again = myPool.store_allocation_info(myInfo, myFrame);
  EXPECT_GE(again, 1);
  EXPECT_LE(again, kObjects + 64);  // an id given back, not a fresh one far up
  myPool.return_tag_to_pool(again);
}

}  // namespace
