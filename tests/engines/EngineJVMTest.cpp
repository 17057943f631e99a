// The engine paths that talk to JVMTI, on a real JVM created in this process
// (-Xcheck:jni): method naming, stack capture and the thread life cycle.

#include <jvmti.h>

#include "agent/JVMTIGlobals.h"
#include "database/StringPool.h"
#include "foundation/JVMTIHelpers.h"
#include "tests/engines/EngineTestSupport.h"
#include "tests/jni/TestJVM.h"

namespace {

class EngineJVMTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    myJNI = TestJVM::env();
    jvmtiEnv* jvmti = nullptr;
    ASSERT_EQ(TestJVM::vm()->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_1), JNI_OK);
    ourJVMTI = jvmti;
    TestJVM::takeOutput();
  }

  void TearDown() override {
    expectNoJNIWarnings();
    EngineTest::TearDown();
  }

  jobject currentThread() {
    jclass threadClass = myJNI->FindClass("java/lang/Thread");
    jmethodID current = myJNI->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
    jobject thread = myJNI->CallStaticObjectMethod(threadClass, current);
    EXPECT_FALSE(myJNI->ExceptionCheck());
    myJNI->DeleteLocalRef(threadClass);
    return thread;
  }

  void setName(jobject thread, const char* name) {
    jclass threadClass = myJNI->FindClass("java/lang/Thread");
    jmethodID setNameMethod = myJNI->GetMethodID(threadClass, "setName", "(Ljava/lang/String;)V");
    jstring text = myJNI->NewStringUTF(name);
    myJNI->CallVoidMethod(thread, setNameMethod, text);
    ASSERT_FALSE(myJNI->ExceptionCheck());
    myJNI->DeleteLocalRef(text);
    myJNI->DeleteLocalRef(threadClass);
  }

  jobject newThread(const char* name) {
    jclass threadClass = myJNI->FindClass("java/lang/Thread");
    jmethodID init = myJNI->GetMethodID(threadClass, "<init>", "(Ljava/lang/String;)V");
    jstring text = myJNI->NewStringUTF(name);
    jobject thread = myJNI->NewObject(threadClass, init, text);
    EXPECT_FALSE(myJNI->ExceptionCheck());
    myJNI->DeleteLocalRef(text);
    myJNI->DeleteLocalRef(threadClass);
    return thread;
  }

  JNIEnv* myJNI = nullptr;
};

TEST_F(EngineJVMTest, MethodsOnStacksAreNamedOnceAndShareRowsWithTheInstrumentation) {
  jclass stringClass = myJNI->FindClass("java/lang/String");
  jmethodID valueOf = myJNI->GetStaticMethodID(stringClass, "valueOf", "(I)Ljava/lang/String;");
  jclass entryClass = myJNI->FindClass("java/util/Map$Entry");
  jmethodID getKey = myJNI->GetMethodID(entryClass, "getKey", "()Ljava/lang/Object;");
  ASSERT_NE(valueOf, nullptr);
  ASSERT_NE(getKey, nullptr);

  int byID = getMethodByID(myJNI, valueOf);
  ASSERT_GT(byID, 0);
  EXPECT_STREQ(text(method(byID)->classSid), "java.lang.String");
  EXPECT_STREQ(text(method(byID)->nameSid), "valueOf");
  EXPECT_STREQ(text(method(byID)->signatureSid), "(I)Ljava/lang/String;");
  EXPECT_EQ(getMethodByID(myJNI, valueOf), byID);
  EXPECT_EQ(getMethodByName("Ljava/lang/String;", "valueOf", "(I)Ljava/lang/String;"), byID);

  int nested = getMethodByID(myJNI, getKey);
  EXPECT_STREQ(text(method(nested)->classSid), "java.util.Map$Entry");
  myJNI->DeleteLocalRef(stringClass);
  myJNI->DeleteLocalRef(entryClass);
}

TEST_F(EngineJVMTest, StacksWithoutJavaFramesAreTheRoot) {
  // The test's own thread runs native code only.
  KVector<bool> filtered(64);
  filtered.add(true);
  EXPECT_EQ(ourFrameStorage.fillCurrentFrameJVMTI(myJNI, &filtered), 0);
  EXPECT_TRUE(filtered.empty());
  EXPECT_EQ(ourFrameStorage.fillCurrentFrameJVMTI(myJNI, nullptr), 0);
}

TEST_F(EngineJVMTest, SampledStacksOfTheVMThreadsBecomePathsOfTheirMethods) {
  jvmtiStackInfo* stacks = nullptr;
  jint count = 0;
  ASSERT_EQ(ourJVMTI->GetAllStackTraces(KFrameStorage::kMaxStackDepth, &stacks, &count), JVMTI_ERROR_NONE);
  int translated = 0;
  for (int i = 0; i < count; i++) {
    const jvmtiStackInfo& info = stacks[i];
    int f = ourFrameStorage.fillCurrentFrameJVMTIFromStackInfo(myJNI, info, nullptr);
    // Walking back from the frame meets every method of the stack, innermost first.
    int depth = 0;
    for (int g = f; g > 0; g = ourFrameStorage.getParent(g), depth++) {
      EXPECT_EQ(ourFrameStorage.getMethodIndex(g), getMethodByID(myJNI, info.frame_buffer[depth].method));
    }
    EXPECT_EQ(depth, info.frame_count);
    if (info.frame_count > 0) translated++;
  }
  EXPECT_GT(translated, 0);
  deallocate(stacks);
}

TEST_F(EngineJVMTest, ThreadLifeCycleFollowsTheThreadsNameAndFreesItsState) {
  jobject thread = currentThread();
  ThreadInfo::handleThreadStart(myJNI, thread);
  ThreadInfo* info = getThreadInfoJVMTI(nullptr);
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(ourAllThreadInfos.contains(info));
  EXPECT_STREQ(info->getThreadName(), "main");
  EXPECT_FALSE(info->myDisabled);
  const int recordIndex = info->myThreadRecordIndex;
  EXPECT_STREQ(text(ourDB->threadTable->findRecord(recordIndex)->groupSid), "main");

  // Renamed while it ran: the record and the flags follow at its end.
  setName(thread, "CVPAgent-Renamed");
  ThreadInfo::handleThreadEnd(myJNI, thread);
  EXPECT_EQ(getThreadInfoJVMTI(nullptr), nullptr);
  EXPECT_EQ(ourAllThreadInfos.size(), 0);
  EXPECT_STREQ(text(ourDB->threadTable->findRecord(recordIndex)->nameSid), "CVPAgent-Renamed");
  EXPECT_EQ(ourDeadThreadTRNs.size(), 1);

  // A second end of the same thread finds no state and does nothing.
  ThreadInfo::handleThreadEnd(myJNI, thread);
  EXPECT_EQ(ourDeadThreadTRNs.size(), 1);
  setName(thread, "main");
  myJNI->DeleteLocalRef(thread);
}

TEST_F(EngineJVMTest, ThreadWhoseStateCannotBeKeptIsRecordedButNotProfiled) {
  // An unstarted thread has no thread-local storage.
  jobject thread = newThread("never-started");
  ThreadInfo::handleThreadStart(myJNI, thread);
  EXPECT_EQ(ourAllThreadInfos.size(), 0);
  EXPECT_NE(ourDB->stringPool->getDBIndex("never-started", false), 0);
  ThreadInfo::handleThreadEnd(myJNI, thread);
  myJNI->DeleteLocalRef(thread);

  ThreadInfo::handleThreadStart(myJNI, nullptr);  // logged and skipped
  EXPECT_EQ(ourAllThreadInfos.size(), 0);
}

}  // namespace
