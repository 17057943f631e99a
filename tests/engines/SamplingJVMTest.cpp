// The paths that need a JVM, on one created in this process (-Xcheck:jni):
// thread-state rows, the sampling pass's local references, the user-table
// natives with Java strings and thread state, and the class-loading table.

#include <jvmti.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "agent/CallbackNatives.h"
#include "agent/CoreNatives.h"
#include "agent/ThreadEvents.h"
#include "agent/VMEvents.h"
#include "database/StringPool.h"
#include "database/UserTable.h"
#include "engines/CPUSampler.h"
#include "engines/ClassLoadingProbe.h"
#include "engines/CollectionCount.h"
#include "engines/MountedVirtualThreads.h"
#include "engines/StackCapture.h"
#include "engines/ThreadInfo.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KLock.h"
#include "tests/support/InJVMEngineTest.h"
#include "tests/support/SamplingTestSupport.h"
#include "tests/support/TestJVM.h"

namespace {

constexpr jint kNoRow = 0x7fffffff;

class SamplingJVMTest : public InJVMEngineTest {
 protected:
  void SetUp() override {
    InJVMEngineTest::SetUp();
    myThread = currentThread();
    ThreadInfo::handleThreadStart(myJNI, myThread);
    myInfo = getThreadInfoJVMTI(nullptr);
    ASSERT_NE(myInfo, nullptr);
  }

  void TearDown() override {
    ThreadInfo::handleThreadEnd(myJNI, myThread);  // clears the thread-local pointer
    myJNI->DeleteLocalRef(myThread);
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

  jint createTable(const char* description) {
    jstring text = myJNI->NewStringUTF(description);
    jint table = Java_com_corvane_runtime_Callback_createUserTable(myJNI, nullptr, text);
    myJNI->DeleteLocalRef(text);
    return table;
  }

  std::string stringColumn(jint table, jint row, jint column, bool* op_null) {
    jstring text = Java_com_corvane_runtime_Callback_getUserTableStringColumn(myJNI, nullptr, table, row, column);
    *op_null = text == nullptr;
    if (text == nullptr) return "";
    const char* chars = myJNI->GetStringUTFChars(text, nullptr);
    std::string result(chars);
    myJNI->ReleaseStringUTFChars(text, chars);
    myJNI->DeleteLocalRef(text);
    return result;
  }

  // The test's thread starts again where a case ended it.
  void startAgainIfEnded() {
    if (getThreadInfoJVMTI(nullptr) == nullptr) {
      ThreadInfo::handleThreadStart(myJNI, myThread);
      myInfo = getThreadInfoJVMTI(nullptr);
      ASSERT_NE(myInfo, nullptr);
    }
  }

  jobject myThread = nullptr;
  ThreadInfo* myInfo = nullptr;
};

// A pass's stacks as a test gives them: every listed thread alive, with no
// frame, taken at once.
struct AliveStacks : CPUSampler::StackSource {
  const jvmtiStackInfo* capture(JNIEnv*, const jthread* threads, int count, int firstQuiet, int) override {
    stacks.assign(static_cast<size_t>(count), jvmtiStackInfo{});
    for (int i = 0; i < count; i++) {
      stacks[static_cast<size_t>(i)] = {threads[i], JVMTI_THREAD_STATE_ALIVE, nullptr, 0};
    }
    quietFrom = firstQuiet;
    return stacks.data();
  }
  void release(JNIEnv*, int) override {}
  std::vector<jvmtiStackInfo> stacks;
  int quietFrom = 0;
};

TEST_F(SamplingJVMTest, ThreadStatesAreOneRowPerProfiledThreadFromThePeekedIndex) {
  int start = -5, count = -5;
  const int next = ourDB->threadStateTable->getIndexPool().peekNextIndex();
  sampleThreadStatesJVMTI(myJNI, false, &start, &count);
  EXPECT_EQ(start, next);
  EXPECT_EQ(count, -1) << "stack telemetry off";

  sampleThreadStatesJVMTI(myJNI, true, &start, &count);
  EXPECT_EQ(start, next);
  // Only this thread has a ThreadInfo (no ThreadStart events in this VM).
  ASSERT_EQ(count, 1);
  const ThreadStateRecord* row = ourDB->threadStateTable->findRecord(start);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->trn, myInfo->myTRN);
  EXPECT_NE(row->state & JVMTI_THREAD_STATE_ALIVE, 0);
  EXPECT_GT(row->cpuTimeNs, 0);
  EXPECT_EQ(row->frame, 0) << "the thread is in native code with no Java frame";

  myInfo->myDisabled = true;
  sampleThreadStatesJVMTI(myJNI, true, &start, &count);
  EXPECT_EQ(count, 0) << "disabled threads are left out";
}

TEST_F(SamplingJVMTest, SamplingPassesLeaveNoLocalReferencesBehind) {
  ourStatus = INITIAL_STATUS | CPU_TIMES_BIT;
  // Each pass gets one reference per live thread; left in the caller's
  // frame they would pass the checker's capacity of 32 within a few passes.
  for (int i = 0; i < 40; i++) CPUSampler::samplingPass(myJNI, 20000000);
  jclass probe = myJNI->FindClass("java/lang/Object");
  myJNI->DeleteLocalRef(probe);
  ourStatus = INITIAL_STATUS | CPU_TIMES_BIT | CPU_COUNTS_BIT;
  CPUSampler::samplingPass(myJNI, 20000000);  // tracing: the pass does nothing
  ourStatus = INITIAL_STATUS;
}

// What may happen on another thread while a pass has ourLock let go, before
// a thread it listed ends: its CPU data cleared, sampling stopped and
// started again (each forgets the thread's place in the pass's list).
enum class Meanwhile { kNothing, kClear, kRestart, kStop };

void happen(JNIEnv* jni, Meanwhile meanwhile) {
  jstring none = jni->NewStringUTF("");
  switch (meanwhile) {
    case Meanwhile::kNothing:
      break;
    case Meanwhile::kClear:
      Java_com_corvane_runtime_Core_clearCPUData0(jni, nullptr);
      break;
    case Meanwhile::kRestart:
      EXPECT_EQ(Java_com_corvane_runtime_Core_stopCPUProfiling0(jni, nullptr), 2);
      EXPECT_TRUE(Java_com_corvane_runtime_Core_startCPUProfiling0(jni, nullptr, CPU_TIMES_BIT, none, none, 0));
      break;
    case Meanwhile::kStop:
      EXPECT_EQ(Java_com_corvane_runtime_Core_stopCPUProfiling0(jni, nullptr), 2);
      break;
  }
  jni->DeleteLocalRef(none);
}

// A pass takes the stacks of the threads that ran but were off a CPU at the
// clock reading one by one, each a handshake that waits while a safepoint
// runs, and asks whether a new thread is a carrier of virtual threads (a JNI
// call): with no lock held, so that a collection does not hold every
// thread's event up for all of them. A listed thread may then end, after a
// clear or a restart of sampling: its end must leave the reference the
// capture uses alive, and the pass delete it (-Xcheck:jni: "Bad global or
// local ref passed to JNI" otherwise). Before, the hand-off was keyed on
// the thread's place in the list, which a clear or a start forgets.
TEST_F(SamplingJVMTest, AQuietThreadThatEndsWhileThePassTakesItsStackLeavesItsReferenceToThePass) {
  struct Source : AliveStacks {
    const jvmtiStackInfo* captureLeft(JNIEnv* jni, const jthread* threads, int count, int,
                                      const jvmtiStackInfo* taken) override {
      left++;
      lockHeld = ourLock.isHeldByCurrentThread();
      if (endThread != nullptr) {
        happen(jni, meanwhile);
        threadEnded(jni, endThread, false);
        for (int i = quietFrom; i < count; i++) {
          stillThere += jni->IsSameObject(threads[i], endThread) ? 1 : 0;
          stacks[static_cast<size_t>(i)].state = JVMTI_THREAD_STATE_TERMINATED;
        }
      }
      return taken;
    }
    int left = 0;
    int stillThere = 0;
    bool lockHeld = false;
    jobject endThread = nullptr;
    Meanwhile meanwhile = Meanwhile::kNothing;
  };
  const struct {
    const char* what;
    Meanwhile meanwhile;
  } cases[] = {
      {"nothing else", Meanwhile::kNothing},
      {"the CPU data cleared", Meanwhile::kClear},
      {"sampling stopped and started again", Meanwhile::kRestart},
      {"sampling stopped", Meanwhile::kStop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startAgainIfEnded();
    ScriptedThreadClocks clocks;
    myInfo->myNativeThreadID = clocks.add({5000000, 1000, 0});
    Source source;
    source.meanwhile = c.meanwhile;
    ourStatus = INITIAL_STATUS | CPU_TIMES_BIT;
    // First on a CPU (5 ms since no reading), then quiet: it ran (its run
    // stamp moved) for less than the busy mark and stands still at the two
    // readings.
    CPUSampler::samplingPass(myJNI, 20000000, &source);
    ASSERT_EQ(source.quietFrom, 1);
    clocks.at(myInfo->myNativeThreadID).cpuNs += 200000;
    clocks.at(myInfo->myNativeThreadID).runStamp += 1;
    source.endThread = myThread;
    CPUSampler::samplingPass(myJNI, 20000000, &source);
    ourStatus = INITIAL_STATUS;
    ASSERT_EQ(source.quietFrom, 0);
    EXPECT_EQ(source.left, 2) << "what a capture left is taken after each";
    EXPECT_FALSE(source.lockHeld);
    EXPECT_EQ(source.stillThere, 1) << "the ended thread's reference is still the thread's";
    EXPECT_EQ(getThreadInfoJVMTI(nullptr), nullptr);
    expectNoJNIWarnings();
  }
}

// When most threads are listed, the pass takes every thread's stack at once
// and must learn whose each one is: a JVMTI call per thread of the VM,
// made with no lock held. A stack is placed, under the lock again, only
// where the thread it names is still live: one that ended meanwhile (its
// ThreadInfo freed, never to be read) is not charged.
TEST_F(SamplingJVMTest, AWholeCaptureLearnsWhoseEachStackIsWithNoLockHeld) {
  struct Source : JVMTIStackSource {
    const jvmtiStackInfo* captureLeft(JNIEnv* jni, const jthread* threads, int count, int maxFrames,
                                      const jvmtiStackInfo* taken) override {
      const jvmtiStackInfo* all = JVMTIStackSource::captureLeft(jni, threads, count, maxFrames, taken);
      lockHeld = ourLock.isHeldByCurrentThread();
      if (endThread != nullptr) threadEnded(jni, endThread, false);
      return all;
    }
    const jvmtiStackInfo* place(const jvmtiStackInfo* taken) override {
      const jvmtiStackInfo* placed = JVMTIStackSource::place(taken);
      ThreadInfo* info = getThreadInfoJVMTI(nullptr);
      placedAlive =
          info != nullptr && info->myCaptureIndex == 0 && (placed[0].state & JVMTI_THREAD_STATE_ALIVE) != 0;
      return placed;
    }
    bool lockHeld = true;
    bool placedAlive = false;
    jobject endThread = nullptr;
  };
  for (bool ends : {false, true}) {
    SCOPED_TRACE(ends ? "the thread ends before its stack is placed" : "the thread lives on");
    startAgainIfEnded();
    ScriptedThreadClocks clocks;
    // On a CPU at the reading (5 ms since none), the only thread listed:
    // every thread's stack is taken at once.
    myInfo->myNativeThreadID = clocks.add({5000000, 1000, 0});
    Source source;
    source.endThread = ends ? myThread : nullptr;
    ourStatus = INITIAL_STATUS | CPU_TIMES_BIT;
    CPUSampler::samplingPass(myJNI, 20000000, &source);
    ourStatus = INITIAL_STATUS;
    EXPECT_FALSE(source.lockHeld);
    EXPECT_EQ(source.placedAlive, !ends) << "its stack is placed while it lives";
    EXPECT_EQ(getThreadInfoJVMTI(nullptr) == nullptr, ends);
    expectNoJNIWarnings();
  }
}

// Whether a thread is a carrier of virtual threads is a JNI call, which may
// wait for a safepoint: a pass asks it with ourLock let go, once in the
// thread's life, and again only while the VM could not tell yet (before
// the carrier class was looked for).
int ourCarrierAnswer = 0;
int ourCarrierQuestions = 0;
bool ourCarrierAskedUnderLock = false;

int countedIsCarrier(JNIEnv* /*jni*/, jthread /*thread*/) {
  ourCarrierQuestions++;
  ourCarrierAskedUnderLock |= ourLock.isHeldByCurrentThread();
  return ourCarrierAnswer;
}

TEST_F(SamplingJVMTest, AThreadIsAskedWhetherItIsACarrierOnceInItsLifeWithNoLockHeld) {
  AliveStacks source;
  ScriptedThreadClocks clocks;
  myInfo->myNativeThreadID = clocks.add({5000000, 1000, 0});
  MountedVirtualThreads::setQueries({countedIsCarrier, nullptr, nullptr});
  ourCarrierQuestions = 0;
  ourStatus = INITIAL_STATUS | CPU_TIMES_BIT;
  const struct {
    int answer;
    int questionsAfter;
  } passes[] = {{-1, 1}, {-1, 2}, {0, 3}, {0, 3}, {1, 3}};
  for (const auto& pass : passes) {
    ourCarrierAnswer = pass.answer;
    // The thread ran: it is listed, and captured, at every pass.
    clocks.at(myInfo->myNativeThreadID).cpuNs += 5000000;
    clocks.at(myInfo->myNativeThreadID).runStamp += 1;
    CPUSampler::samplingPass(myJNI, 20000000, &source);
    EXPECT_EQ(ourCarrierQuestions, pass.questionsAfter) << "answer " << pass.answer;
  }
  ourStatus = INITIAL_STATUS;
  MountedVirtualThreads::setQueries({nullptr, nullptr, nullptr});
  EXPECT_FALSE(ourCarrierAskedUnderLock);
  EXPECT_EQ(myInfo->myCarrierAnswer, 0) << "the first answer the VM could give holds";
}

TEST_F(SamplingJVMTest, UserTableTextsThreadsAndDisabledThreads) {
  const jint table = createTable("Requests\n4\nthread\n0\nthread.end\n0\nurl\n2\nspent_cpu_ns\n1\n");
  ASSERT_GE(table, 32);
  jstring description = Java_com_corvane_runtime_Callback_getUserTableDescription(myJNI, nullptr, table);
  ASSERT_NE(description, nullptr);
  myJNI->DeleteLocalRef(description);
  EXPECT_EQ(Java_com_corvane_runtime_Callback_getUserTableDescription(myJNI, nullptr, 31), nullptr);

  const jint row = Java_com_corvane_runtime_Callback_createUserTableRow(myJNI, nullptr, table, -1, 0);
  ASSERT_GE(row, 0);
  UserTable* userTable = ourDB->getUserTable(table);
  EXPECT_EQ(userTable->getIntColumn(userTable->getRecord(row), 0), myInfo->myTRN);
  bool isNull = false;
  stringColumn(table, row, 2, &isNull);
  EXPECT_TRUE(isNull) << "string id 0 reads as null";
  jstring url = myJNI->NewStringUTF("/index.html");
  Java_com_corvane_runtime_Callback_setUserTableStringColumn(myJNI, nullptr, table, row, 2, url);
  myJNI->DeleteLocalRef(url);
  EXPECT_EQ(stringColumn(table, row, 2, &isNull), "/index.html");
  stringColumn(table, kNoRow, 2, &isNull);
  EXPECT_TRUE(isNull);
  EXPECT_TRUE(Java_com_corvane_runtime_Callback_closeUserTableRow(myJNI, nullptr, table, row, 0));
  EXPECT_EQ(userTable->getIntColumn(userTable->getRecord(row), 1), myInfo->myTRN);

  myInfo->myDisabled = true;
  EXPECT_EQ(Java_com_corvane_runtime_Callback_createUserTableRow(myJNI, nullptr, table, -1, 0), kNoRow);
  myInfo->myTemporaryEnabled = true;
  EXPECT_NE(Java_com_corvane_runtime_Callback_createUserTableRow(myJNI, nullptr, table, -1, 0), kNoRow);
}

// A class of its own loader, "gone.Gone" (no fields, no methods), defined
// through JNI; the loader is referred to by the class alone.
jclass defineInOwnLoader(JNIEnv* jni) {
  static const unsigned char kGone[] = {
      0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x00, 0x00, 0x34, 0x00, 0x05,  // magic, version 52, 4 constants
      0x07, 0x00, 0x02, 0x01, 0x00, 0x09, 'g', 'o', 'n', 'e', '/', 'G', 'o', 'n', 'e',  // #1 class #2
      0x07, 0x00, 0x04, 0x01, 0x00, 0x10, 'j', 'a', 'v', 'a', '/', 'l', 'a', 'n', 'g', '/', 'O', 'b', 'j', 'e', 'c',
      't',                                                        // #3 class java/lang/Object
      0x00, 0x21, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00,             // public super, this, super, no interfaces
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00};                        // no fields, methods, attributes
  jclass urlClass = jni->FindClass("java/net/URL");
  jclass loaderClass = jni->FindClass("java/net/URLClassLoader");
  jmethodID make = jni->GetMethodID(loaderClass, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V");
  jobjectArray noURLs = jni->NewObjectArray(0, urlClass, nullptr);
  jobject loader = jni->NewObject(loaderClass, make, noURLs, nullptr);
  EXPECT_FALSE(jni->ExceptionCheck());
  jclass gone = jni->DefineClass("gone/Gone", loader, reinterpret_cast<const jbyte*>(kGone), sizeof kGone);
  EXPECT_FALSE(jni->ExceptionCheck());
  for (jobject local : {static_cast<jobject>(urlClass), static_cast<jobject>(loaderClass),
                        static_cast<jobject>(noURLs), loader}) {
    jni->DeleteLocalRef(local);
  }
  return gone;
}

// Loads are rows at once; an unload is found by asking, once a collection
// has unloaded the class with its loader, and becomes a row at the flush.
// A class prepared on a thread that makes no rows (an agent's) has no
// "loaded" row to hold its name: the watch alone does, through collections
// of the string pool that free other texts and hand their ids to new ones.
TEST_F(SamplingJVMTest, ClassLoadingRowsForPreparedAndUnloadedClasses) {
  jclass listClass = myJNI->FindClass("java/util/ArrayList");
  ClassLoadingProbe::onClassPrepare(myJNI, listClass);
  myJNI->DeleteLocalRef(listClass);
  const int table = ClassLoadingProbe::getTableID();
  ASSERT_GE(table, 32) << "created by the first row";
  bool isNull = false;
  EXPECT_EQ(stringColumn(table, 0, 3, &isNull), "java.util.ArrayList");
  EXPECT_EQ(stringColumn(table, 0, 4, &isNull), "loaded");
  UserTable* userTable = ourDB->getUserTable(table);
  EXPECT_EQ(userTable->getIntColumn(userTable->getRecord(0), 1), myInfo->myTRN);
  const int watched = ClassLoadingProbe::getWatchedCount();

  myInfo->myDisabled = true;
  jclass gone = defineInOwnLoader(myJNI);
  ASSERT_NE(gone, nullptr);
  ClassLoadingProbe::onClassPrepare(myJNI, gone);
  myInfo->myDisabled = false;
  EXPECT_EQ(ClassLoadingProbe::getWatchedCount(), watched + 1);
  const int goneID = ourDB->stringPool->getDBIndex("gone.Gone", false);
  ASSERT_GT(goneID, 0);
  EXPECT_TRUE(ourDB->stringPool->isPinned(goneID)) << "the watch holds the name";
  ClassLoadingProbe::noticeUnloadedClasses(myJNI);
  ClassLoadingProbe::flushUnloadedClassesToDB();
  stringColumn(table, 1, 3, &isNull);
  EXPECT_TRUE(isNull) << "no row: the disabled thread's prepare, and no unload while the class is held";

  ourDB->stringPool->getDBIndex("garbage", true);
  ourDB->stringPool->collectGarbageStrings();
  EXPECT_EQ(ourDB->stringPool->getDBIndex("garbage", false), 0) << "the collection ran";
  for (int i = 0; i < 8; i++) ourDB->stringPool->getDBIndex(("new text " + std::to_string(i)).c_str(), true);

  myJNI->DeleteLocalRef(gone);
  jclass system = myJNI->FindClass("java/lang/System");
  jmethodID gc = myJNI->GetStaticMethodID(system, "gc", "()V");
  for (int i = 0; i < 100 && ClassLoadingProbe::getWatchedCount() > watched; i++) {
    myJNI->CallStaticVoidMethod(system, gc);
    ASSERT_FALSE(myJNI->ExceptionCheck());
    ClassLoadingProbe::noticeUnloadedClasses(myJNI);
  }
  myJNI->DeleteLocalRef(system);
  ASSERT_EQ(ClassLoadingProbe::getWatchedCount(), watched) << "the class was unloaded and found so";
  ClassLoadingProbe::flushUnloadedClassesToDB();
  EXPECT_EQ(stringColumn(table, 1, 3, &isNull), "gone.Gone");
  EXPECT_EQ(stringColumn(table, 1, 4, &isNull), "unloaded");
  EXPECT_EQ(userTable->getIntColumn(userTable->getRecord(1), 1), 0) << "an unload has no thread";
  stringColumn(table, 2, 3, &isNull);
  EXPECT_TRUE(isNull) << "exactly one unload row";
  EXPECT_FALSE(ourDB->stringPool->isPinned(goneID)) << "the row holds the name now";
}

// A table write asks the VM about every class watched, one JNI call each,
// to show every unload before it. No class unloads but in a collection:
// where the count of them proves that none has ended since a look asked
// about them all, the write asks nothing; where it cannot, it asks at every
// write. A collection the VM does not report (a System.gc() here, where its
// event is off, as a heap inspection's under Serial and Parallel on JDK 17)
// frees the canary: the write after it asks, and makes a new one. An unload
// in a collection the VM did not report is found.
TEST_F(SamplingJVMTest, ATableWriteAsksAboutTheClassesOnlyWhenACollectionMayHaveUnloadedOne) {
  jclass listClass = myJNI->FindClass("java/util/ArrayList");
  ClassLoadingProbe::onClassPrepare(myJNI, listClass);
  myJNI->DeleteLocalRef(listClass);
  const int watched = ClassLoadingProbe::getWatchedCount();
  ASSERT_GT(watched, 0);
  jclass system = myJNI->FindClass("java/lang/System");
  jmethodID gc = myJNI->GetStaticMethodID(system, "gc", "()V");
  auto collect = [&] {
    myJNI->CallStaticVoidMethod(system, gc);
    ASSERT_FALSE(myJNI->ExceptionCheck());
  };
  using Kind = VMCollector::Kind;
  enum Between { kNothing, kReported, kUnreported };
  const struct {
    const char* what;
    bool reported;
    Kind collector;
    Between between;
    bool asksAgain;      // the write after what came between
    bool asksThirdTime;  // the one right after it
  } cases[] = {
      {"G1, nothing since", true, Kind::kG1, kNothing, false, false},
      {"G1, a collection since", true, Kind::kG1, kReported, true, false},
      {"Serial or Parallel, nothing since", true, Kind::kSerialOrParallel, kNothing, false, false},
      {"Serial or Parallel, a collection since", true, Kind::kSerialOrParallel, kReported, true, false},
      {"Serial or Parallel, an unreported collection since", true, Kind::kSerialOrParallel, kUnreported, true, false},
      {"another collector (ZGC, Shenandoah)", true, Kind::kOther, kNothing, true, true},
      {"no collection reported", false, Kind::kG1, kNothing, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CollectionCount::setReported(c.reported);
    CollectionCount::setCollector(c.collector);
    CollectionCount::onCollectionFinished();  // the first look asks
    CollectionCount::onSamplerTurn(myJNI);    // the canary stands
    EXPECT_EQ(ClassLoadingProbe::noticeUnloadedClasses(myJNI), watched) << "the first look asks about all";
    if (c.between == kReported) CollectionCount::onCollectionFinished();
    if (c.between == kUnreported) collect();
    EXPECT_EQ(ClassLoadingProbe::noticeUnloadedClasses(myJNI), c.asksAgain ? watched : 0);
    EXPECT_EQ(ClassLoadingProbe::noticeUnloadedClasses(myJNI), c.asksThirdTime ? watched : 0);
  }

  CollectionCount::setReported(true);
  CollectionCount::setCollector(Kind::kSerialOrParallel);
  CollectionCount::onSamplerTurn(myJNI);
  ClassLoadingProbe::noticeUnloadedClasses(myJNI);
  jclass gone = defineInOwnLoader(myJNI);
  ASSERT_NE(gone, nullptr);
  ClassLoadingProbe::onClassPrepare(myJNI, gone);
  myJNI->DeleteLocalRef(gone);
  EXPECT_EQ(ClassLoadingProbe::noticeUnloadedClasses(myJNI), 0) << "a class prepared since needs no look";
  const int64_t before = CollectionCount::ended();
  for (int i = 0; i < 100 && ClassLoadingProbe::getWatchedCount() > watched; i++) {
    collect();
    ClassLoadingProbe::noticeUnloadedClasses(myJNI);
    CollectionCount::onSamplerTurn(myJNI);
  }
  EXPECT_EQ(ClassLoadingProbe::getWatchedCount(), watched) << "the class was unloaded and found so";
  EXPECT_GT(CollectionCount::ended(), before) << "the collection was counted";
  myJNI->DeleteLocalRef(system);
  ClassLoadingProbe::flushUnloadedClassesToDB();
  CollectionCount::setReported(false);
  CollectionCount::setCollector(Kind::kOther);
}

// The VM names its collector through java.management: one whose count of
// collections proves something (the VM's own choice here, no option names
// one), with its names for the log.
TEST_F(SamplingJVMTest, TheVMNamesItsCollector) {
  KString said;
  const VMCollector::Kind kind = VMCollector::ask(myJNI, &said);
  const std::string names(said.c_str());
  const bool g1 = names.find("G1 Young Generation") != std::string::npos;
  EXPECT_EQ(kind, g1 ? VMCollector::Kind::kG1 : VMCollector::Kind::kSerialOrParallel) << names;
  EXPECT_TRUE(g1 || names.find("Copy") != std::string::npos) << names;
  EXPECT_FALSE(myJNI->ExceptionCheck());
}

TEST_F(SamplingJVMTest, StartRefusedWhileSamplingChangesNotEvenTheFilters) {
  jstring first = myJNI->NewStringUTF("com.first.");
  jstring second = myJNI->NewStringUTF("com.second.\ncom.third.");
  jstring noWallTime = myJNI->NewStringUTF("");
  ASSERT_TRUE(Java_com_corvane_runtime_Core_startCPUProfiling0(myJNI, nullptr, CPU_TIMES_BIT, first, noWallTime, 3));
  const int filters = Filter::ourFilters.size();
  EXPECT_FALSE(Java_com_corvane_runtime_Core_startCPUProfiling0(myJNI, nullptr, CPU_TIMES_BIT | CPU_COUNTS_BIT,
                                                                second, noWallTime, 0));
  EXPECT_EQ(Filter::ourFilters.size(), filters);
  EXPECT_EQ(ourStatus.load() & CPU_PROFILING, CPU_TIMES_BIT);
  EXPECT_EQ(Java_com_corvane_runtime_Core_stopCPUProfiling0(myJNI, nullptr), 2);

  // An invalid mode is refused with an exception, after the filters were
  // replaced.
  EXPECT_FALSE(Java_com_corvane_runtime_Core_startCPUProfiling0(myJNI, nullptr, CPU_COUNTS_BIT, second, noWallTime, 0));
  EXPECT_TRUE(myJNI->ExceptionCheck());
  myJNI->ExceptionClear();
  EXPECT_EQ(Filter::ourFilters.size(), filters + 1);
  EXPECT_EQ(ourStatus.load() & CPU_PROFILING, 0);
  myJNI->DeleteLocalRef(first);
  myJNI->DeleteLocalRef(second);
  myJNI->DeleteLocalRef(noWallTime);
}

// Last in this file: the sampler thread it starts runs until the process
// ends (idle, as CPU profiling stays off).
TEST_F(SamplingJVMTest, InterruptingTheSamplerThreadOnlyWakesItEarly) {
  ourStatus = INITIAL_STATUS;
  ASSERT_EQ(ourJVMTI->CreateRawMonitor("cvp_jvmti_sampler_lock", &ourJVMTISamplerLock), JVMTI_ERROR_NONE);
  jclass threadClass = myJNI->FindClass("java/lang/Thread");
  jmethodID init = myJNI->GetMethodID(threadClass, "<init>", "(Ljava/lang/String;)V");
  jmethodID interrupt = myJNI->GetMethodID(threadClass, "interrupt", "()V");
  jmethodID isAlive = myJNI->GetMethodID(threadClass, "isAlive", "()Z");
  jstring name = myJNI->NewStringUTF("CVPAgent-CPUSampler");
  jobject sampler = myJNI->NewObject(threadClass, init, name);
  ASSERT_FALSE(myJNI->ExceptionCheck());
  ASSERT_EQ(ourJVMTI->RunAgentThread(sampler, sampler_thread_entry, nullptr, JVMTI_THREAD_MAX_PRIORITY),
            JVMTI_ERROR_NONE);
  for (int i = 0; i < 5; i++) {
    usleep(30000);
    myJNI->CallVoidMethod(sampler, interrupt);
    ASSERT_FALSE(myJNI->ExceptionCheck());
  }
  usleep(250000);  // more than two idle polls after the last interrupt
  EXPECT_TRUE(myJNI->CallBooleanMethod(sampler, isAlive)) << "the process would have ended on a fatal error";
  ASSERT_FALSE(myJNI->ExceptionCheck());
  myJNI->DeleteLocalRef(sampler);
  myJNI->DeleteLocalRef(name);
  myJNI->DeleteLocalRef(threadClass);
}

}  // namespace
