// The engine paths that talk to JVMTI, on a real JVM created in this process
// (-Xcheck:jni): method naming, stack capture and the thread life cycle.

#include <jvmti.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "database/StringPool.h"
#include "database/DB.h"
#include "database/J2EEIndex.h"
#include "engines/Exceptions.h"
#include "engines/J2EERecorder.h"
#include "engines/KFrameStorage.h"
#include "engines/KMethod.h"
#include "engines/RowBooking.h"
#include "engines/InstanceCounting.h"
#include "engines/Monitors.h"
#include "engines/TelemetrySamples.h"
#include "engines/ThreadInfo.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"
#include "tests/support/InJVMEngineTest.h"
#include "tests/support/TestJVM.h"

namespace {

// Work done inside a JVMTI event that the VM posts while Java code runs on
// this thread, so that stack captures find Java frames.
std::function<void(JNIEnv*, jthread)> ourWorkInEvent;

void JNICALL workOnClassPrepare(jvmtiEnv*, JNIEnv* jni, jthread thread, jclass) {
  if (ourWorkInEvent) {
    auto work = ourWorkInEvent;
    ourWorkInEvent = nullptr;
    work(jni, thread);
  }
}

class EngineJVMTest : public InJVMEngineTest {
 protected:
  void SetUp() override {
    InJVMEngineTest::SetUp();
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

  // Runs work inside the preparation of a class not loaded before.
  void whileLoading(const char* className, std::function<void(JNIEnv*, jthread)> work) {
    jvmtiEventCallbacks callbacks = {};
    callbacks.ClassPrepare = &workOnClassPrepare;
    ASSERT_EQ(ourJVMTI->SetEventCallbacks(&callbacks, sizeof(callbacks)), JVMTI_ERROR_NONE);
    ourWorkInEvent = std::move(work);
    jobject self = currentThread();
    ASSERT_EQ(ourJVMTI->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_CLASS_PREPARE, self), JVMTI_ERROR_NONE);
    jclass classClass = myJNI->FindClass("java/lang/Class");
    jmethodID forName = myJNI->GetStaticMethodID(classClass, "forName", "(Ljava/lang/String;)Ljava/lang/Class;");
    jstring name = myJNI->NewStringUTF(className);
    jobject loaded = myJNI->CallStaticObjectMethod(classClass, forName, name);
    EXPECT_FALSE(myJNI->ExceptionCheck());
    EXPECT_EQ(ourJVMTI->SetEventNotificationMode(JVMTI_DISABLE, JVMTI_EVENT_CLASS_PREPARE, self), JVMTI_ERROR_NONE);
    EXPECT_FALSE(ourWorkInEvent) << className << " was loaded before";
    for (jobject ref : {loaded, static_cast<jobject>(name), static_cast<jobject>(classClass), self}) {
      myJNI->DeleteLocalRef(ref);
    }
  }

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
  EXPECT_EQ(ourFrameStorage.fillCurrentFrameJVMTI(myJNI, &filtered, true), 0);
  EXPECT_TRUE(filtered.empty());
  EXPECT_EQ(ourFrameStorage.fillCurrentFrameJVMTI(myJNI, nullptr, true), 0);
}

class CurrentStackTest : public EngineJVMTest {
 protected:
  // Loads the class by name from Java and returns the frame that a capture
  // finds at its preparation.
  int frameWhileLoading(const char* className, KVector<bool>* filteredStack) {
    int frame = -1;
    whileLoading(className, [&](JNIEnv* jni, jthread) {
      frame = ourFrameStorage.fillCurrentFrameJVMTI(jni, filteredStack, true);
    });
    return frame;
  }

  static std::vector<int> pathTo(int f) {
    std::vector<int> methods;
    for (; f > 0; f = ourFrameStorage.getParent(f)) methods.insert(methods.begin(), ourFrameStorage.getMethodIndex(f));
    return methods;
  }
};

TEST_F(CurrentStackTest, JavaFramesOfTheCurrentThreadBecomeItsPath) {
  int f = frameWhileLoading("java.util.concurrent.ConcurrentSkipListSet", nullptr);
  std::vector<int> path = pathTo(f);
  ASSERT_FALSE(path.empty());
  // Outermost is the call this test made; every method is java.lang.Class's.
  EXPECT_STREQ(text(method(path.front())->nameSid), "forName");
  for (int m : path) EXPECT_STREQ(text(method(m)->classSid), "java.lang.Class");

  // Agent callback frames are left out of the path. The flag is fixed when
  // a method is registered, and the storage remembers the last stack it
  // resolved with the flags it read: a fresh storage (over the same tree)
  // sees the method marked.
  const int innermost = path.back();
  method(innermost)->flags |= kMethodAgentCallback;
  ourFrameStorage.~KFrameStorage();
  new (&ourFrameStorage) KFrameStorage();
  std::vector<int> withoutCallback = pathTo(frameWhileLoading("java.util.concurrent.ConcurrentSkipListMap", nullptr));
  EXPECT_EQ(withoutCallback.size(), path.size() - 1);
  for (int m : withoutCallback) EXPECT_NE(m, innermost);

  // Tracing's view: only instrumented methods count; nested filtered calls
  // keep the outermost in the tree, every one on the filtered stack.
  for (int m : path) method(m)->flags = kMethodTracingInstrumented | kMethodFiltered;
  KVector<bool> filtered(64);
  int traced = frameWhileLoading("java.util.concurrent.LinkedTransferQueue", &filtered);
  EXPECT_EQ(pathTo(traced), std::vector<int>{path.front()});
  EXPECT_GE(filtered.size(), 1);
  for (int i = 0; i < filtered.size(); i++) EXPECT_TRUE(filtered.get(i));
}

// A JDBC call whose text got no id (string ids exhausted) opens no row. Its
// exit must then close none of its callers' calls: with the catch event on,
// an exit takes the innermost open call for its own without reading the
// stack, and that would be the caller's, open one frame out.
TEST_F(CurrentStackTest, AJ2EECallWithoutATextIdLeavesItsCallersCallOpen) {
  ThreadInfo info("jdbc", "main", 42);
  const int sid = ourDB->stringPool->getDBIndex("select 1", true);
  whileLoading("java.util.concurrent.ConcurrentLinkedDeque", [&](JNIEnv* jni, jthread) {
    J2EERecorder::startRun(true);
    J2EERecorder::enterCall(jni, &info, sid, 1);
    ASSERT_EQ(info.myJ2EERecords.size(), 1);
    // The caller's call: the same row, made one frame further out.
    J2EERecord* caller = info.myJ2EERecords.getLast();
    const int outer = ourFrameStorage.getParent(caller->frame);
    ASSERT_GT(outer, 0);
    caller->frame = outer;
    J2EERecorder::enterCall(jni, &info, -1, 1);
    EXPECT_EQ(info.myJ2EERecords.size(), 1);
    J2EERecorder::exitCall(jni, &info);
    ASSERT_EQ(info.myJ2EERecords.size(), 1);
    EXPECT_EQ(info.myJ2EERecords.getLast(), caller);
    EXPECT_EQ(caller->count, 1);
  });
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
  ourDB->myCurrentStamp = 12;
  info->ensureThreadHasName(myJNI, thread);
  EXPECT_TRUE(info->myDisabled);
  EXPECT_EQ(ourDB->threadTable->findRecord(recordIndex)->stamp, 12);
  EXPECT_STREQ(text(ourDB->threadTable->findRecord(recordIndex)->groupSid), "main");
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

// A pass reads a carrier's virtual thread before it takes ourLock; one with
// nothing recorded ends without the lock, and may do so before the pass
// charges its carrier's interval to it. The charge then goes to the rows of
// the ended threads, as for one that ended before the pass took the lock:
// dropped, it was the CPU of the tasks read in their longer stretches.
TEST_F(EngineJVMTest, AChargeOfAVirtualThreadThatEndedWithoutRowsGoesToTheEndedThreadsRows) {
  jobject thread = currentThread();  // stands in for the virtual thread: its storage is what counts
  auto* rowless = new ThreadInfo(ThreadInfo::WithoutRows{});
  ASSERT_EQ(ourJVMTI->SetThreadLocalStorage(thread, rowless), JVMTI_ERROR_NONE);
  {
    ThreadInfo::Ending ending(myJNI, thread, true);
    ASSERT_EQ(ending.info(), nullptr);  // ended there, without rows
  }
  const int frame = [] {
    LockHolder holder(&ourLock, LOCK_PLACE);
    return ourFrameStorage.getChild(0, KMethod::getByName("alpha", "()V", "Tasks"));
  }();
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    bookCPU(rowless, frame, 0, 7000000);
    EXPECT_FALSE(rowless->hasRows());
    const CPUProfilingRecord* folded = ourOldestDeadThreads->getCPUProfilingRecord(frame, false);
    ASSERT_NE(folded, nullptr);
    EXPECT_EQ(folded->time, 7000000);
  }
  ThreadInfo::freeEndedVirtualThreads();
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

  // An object JVMTI does not take for a thread: recorded under the empty name.
  jstring notAThread = myJNI->NewStringUTF("not a thread");
  const int nextRecord = ourDB->threadTable->getIndexPool().peekNextIndex();
  ThreadInfo::handleThreadStart(myJNI, notAThread);
  const ThreadRecord* record = ourDB->threadTable->findRecord(nextRecord);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(text(record->nameSid), "");
  EXPECT_EQ(record->groupSid, ourDB->stringPool->getDBIndex("", false));
  EXPECT_EQ(ourAllThreadInfos.size(), 0);
  myJNI->DeleteLocalRef(notAThread);

  ThreadInfo::handleThreadStart(myJNI, nullptr);  // logged and skipped
  EXPECT_EQ(ourAllThreadInfos.size(), 0);
  EXPECT_EQ(ourDB->threadTable->getIndexPool().peekNextIndex(), nextRecord + 1);
}

// SetThreadLocalStorage as the VM answers a thread that ends while it shuts
// down: reading still works, setting is refused in the dead phase. This
// process's VM cannot be taken to its dead phase, so a copy of the function
// table gives that answer.
jvmtiError ourClearRefusal = JVMTI_ERROR_NONE;

jvmtiError JNICALL refusingSetThreadLocalStorage(jvmtiEnv*, jthread, const void*) { return ourClearRefusal; }

// A thread ending in the dead phase is no error: no line; any other refusal
// is logged. Its state is freed either way.
TEST_F(EngineJVMTest, AThreadEndingWhileTheVMShutsDownLogsNothing) {
  struct Case {
    jvmtiError refusal;
    const char* line;  // nullptr: none
  } cases[] = {
      {JVMTI_ERROR_WRONG_PHASE, nullptr},
      {JVMTI_ERROR_INTERNAL, "Cannot clear the state of an ending thread (JVMTI error 113)"},
  };
  jobject thread = currentThread();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    ThreadInfo::handleThreadStart(myJNI, thread);
    ASSERT_EQ(ourAllThreadInfos.size(), 1);
    std::ifstream before(Logger::logFileName().c_str(), std::ios::binary | std::ios::ate);
    const std::streamoff logged = before ? static_cast<std::streamoff>(before.tellg()) : 0;

    const jvmtiInterface_1_* real = ourJVMTI->functions;
    jvmtiInterface_1_ refusing = *real;
    refusing.SetThreadLocalStorage = refusingSetThreadLocalStorage;
    ourClearRefusal = c.refusal;
    ourJVMTI->functions = &refusing;
    ThreadInfo::handleThreadEnd(myJNI, thread);
    ourJVMTI->functions = real;
    ASSERT_EQ(ourJVMTI->SetThreadLocalStorage(nullptr, nullptr), JVMTI_ERROR_NONE);  // the freed state's pointer

    EXPECT_EQ(ourAllThreadInfos.size(), 0);
    std::ifstream after(Logger::logFileName().c_str(), std::ios::binary);
    after.seekg(logged);
    const std::string added((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
    if (c.line == nullptr) {
      EXPECT_EQ(std::string::npos, added.find("Cannot clear")) << added;
    } else {
      EXPECT_NE(std::string::npos, added.find(c.line)) << added;
    }
  }
  myJNI->DeleteLocalRef(thread);
}

class EndedThreadRowsTest : public EngineJVMTest {
 protected:
  void SetUp() override {
    EngineJVMTest::SetUp();
    getTimeNs();  // the clock's first reading is 0, which a block takes for "none"
    ourJVMTI5 = newTagSpace();
    ourJVMTI7 = newTagSpace();
    Monitors::clearMonitorData();
    Exceptions::clearExceptions();
  }

  void TearDown() override {
    for (jvmtiEnv* space : {ourJVMTI5, ourJVMTI7}) EXPECT_EQ(space->DisposeEnvironment(), JVMTI_ERROR_NONE);
    ourJVMTI5 = nullptr;
    ourJVMTI7 = nullptr;
    EngineJVMTest::TearDown();
  }

  static jvmtiEnv* newTagSpace() {
    jvmtiEnv* space = nullptr;
    EXPECT_EQ(TestJVM::vm()->GetEnv(reinterpret_cast<void**>(&space), JVMTI_VERSION_1_1), JNI_OK);
    jvmtiCapabilities capabilities = {};
    capabilities.can_tag_objects = 1;
    EXPECT_EQ(space->AddCapabilities(&capabilities), JVMTI_ERROR_NONE);
    return space;
  }

  jobject newGlobal(const char* className) {
    jclass klass = myJNI->FindClass(className);
    jobject object = myJNI->NewObject(klass, myJNI->GetMethodID(klass, "<init>", "()V"));
    EXPECT_FALSE(myJNI->ExceptionCheck());
    jobject global = myJNI->NewGlobalRef(object);
    myJNI->DeleteLocalRef(object);
    myJNI->DeleteLocalRef(klass);
    return global;
  }

  // Present rows: key -> count (time for monitors is > 0 and not compared).
  using Key = std::tuple<int, int, int, int>;
  static std::map<Key, int64_t> monitorRows() {
    std::map<Key, int64_t> rows;
    ourDB->monitorTable->getRecords().forEachAllocated([&](int, const MonitorRecord& r) {
      if (r.stamp > 0) rows[Key(r.trn, r.ownerTrn, r.classSid, r.frame)] += r.count;
    });
    return rows;
  }
  static std::map<Key, int64_t> exceptionRows() {
    std::map<Key, int64_t> rows;
    ourDB->exceptionTable->getRecords().forEachAllocated([&](int, const ExceptionRecord& r) {
      if (r.stamp > 0) rows[Key(r.trn, r.throwFrame, r.catchFrame, r.classSid)] += r.count;
    });
    return rows;
  }
};

// Threads that waited on a monitor and threw an exception end; the 61st end
// merges the 11 oldest. Their rows go to the oldest dead threads (owners
// kept, equal keys of several threads collapsed), the newest thread keeps
// its own, and a rethrow of an exception counted by a merged thread takes
// its count from the merged row.
TEST_F(EndedThreadRowsTest, MonitorAndExceptionRowsOfEndedThreadsMoveToTheOldestDeadThreads) {
  ourStatus = INITIAL_STATUS | MONITORS_BIT;
  std::vector<ThreadInfo*> threads;
  for (int i = 0; i < 61; i++) {
    threads.push_back(new ThreadInfo(("ending-" + std::to_string(i)).c_str(), "main", 0));
    threads.back()->onThreadStart();
  }
  const std::vector<int> withRows = {0, 1, 2, 60};  // the 61st end merges 0 to 10, not 60
  jobject lock = newGlobal("java/lang/Object");
  std::vector<jobject> thrown;
  for (size_t i = 0; i < withRows.size(); i++) thrown.push_back(newGlobal("java/lang/IllegalStateException"));
  int frame = -1;
  whileLoading("java.util.concurrent.ConcurrentLinkedDeque", [&](JNIEnv* jni, jthread self) {
    frame = ourFrameStorage.fillCurrentFrameJVMTI(jni, nullptr, true);
    for (size_t k = 0; k < withRows.size(); k++) {
      ThreadInfo* info = threads[withRows[k]];
      ASSERT_EQ(ourJVMTI->SetThreadLocalStorage(nullptr, info), JVMTI_ERROR_NONE);
      monitorWait(ourJVMTI, jni, self, lock, 0);
      monitorWaited(ourJVMTI, jni, self, lock, JNI_FALSE);
      // No exception event: the stack is read as at one whose method is
      // not on top, through JVMTI.
      Exceptions::Event event(jni, info);
      LockHolder holder(&ourLock, LOCK_PLACE);
      event.handleException(nullptr, thrown[k], nullptr);
    }
    ASSERT_EQ(ourJVMTI->SetThreadLocalStorage(nullptr, nullptr), JVMTI_ERROR_NONE);
  });
  ASSERT_GT(frame, 0);
  const int object = ourDB->stringPool->getDBIndex("java.lang.Object", false);
  const int illegalState = ourDB->stringPool->getDBIndex("java.lang.IllegalStateException", false);
  std::vector<int> trns;
  for (int i : withRows) trns.push_back(threads[i]->myTRN);
  const int dead = ourOldestDeadThreads->myTRN;
  ASSERT_EQ(monitorRows().size(), 4u);

  for (ThreadInfo* t : threads) {
    ourDB->myCurrentStamp++;
    Exceptions::threadEnded(t->myTRN);  // as the agent's thread end does, before ThreadInfo's
    Monitors::threadEnded(t->myTRN);
    t->onThreadEnd();
    delete t;
  }
  EXPECT_EQ(monitorRows(), (std::map<Key, int64_t>{{Key(dead, trns[0], object, frame), 1},
                                                    {Key(dead, trns[1], object, frame), 1},
                                                    {Key(dead, trns[2], object, frame), 1},
                                                    {Key(trns[3], trns[3], object, frame), 1}}));
  EXPECT_EQ(exceptionRows(), (std::map<Key, int64_t>{{Key(dead, frame, 0, illegalState), 3},
                                                      {Key(trns[3], frame, 0, illegalState), 1}}));
  EXPECT_EQ(Monitors::getBlockEntryCount(), 0) << "an ended thread's block entry goes with it, merged or not";

  ThreadInfo catcher("catcher", "main", 0);
  int catchFrame = -1;
  whileLoading("java.util.concurrent.ConcurrentLinkedQueue", [&](JNIEnv* jni, jthread) {
    catchFrame = ourFrameStorage.fillCurrentFrameJVMTI(jni, nullptr, true);
    // A catch the VM said would come in a method not on the stack: the
    // catch reads its own stack.
    jclass objectClass = jni->FindClass("java/lang/Object");
    jmethodID elsewhere = jni->GetMethodID(objectClass, "toString", "()Ljava/lang/String;");
    {
      Exceptions::Event event(jni, &catcher);
      LockHolder holder(&ourLock, LOCK_PLACE);
      event.handleException(nullptr, thrown[0], elsewhere);
    }
    Exceptions::Event event(jni, &catcher);
    LockHolder holder(&ourLock, LOCK_PLACE);
    event.handleExceptionCatch(nullptr, thrown[0]);
    jni->DeleteLocalRef(objectClass);
  });
  EXPECT_EQ(exceptionRows(), (std::map<Key, int64_t>{{Key(dead, frame, 0, illegalState), 2},
                                                      {Key(trns[3], frame, 0, illegalState), 1},
                                                      {Key(catcher.myTRN, frame, catchFrame, illegalState), 1}}));
  // What finds the rows of rethrown exceptions grows with the throw and
  // catch sites, not with the threads whose rows were merged.
  EXPECT_EQ(Exceptions::getShapeCount(), 2);

  myJNI->DeleteGlobalRef(lock);
  for (jobject t : thrown) myJNI->DeleteGlobalRef(t);
}

// A catch takes the frame its throw told from its own stack only when it
// is that throw's catch: the same exception object, caught by the method
// the VM named, with no switch of the events in between; any other catch
// reads its stack. Here the work runs in a class's preparation under
// Class.forName (its native forName0 on top), so the frame told for a catch
// by forName is the stack's outer part, and a read gives the whole stack:
// the catch frame shows which way was taken.
TEST_F(EndedThreadRowsTest, ACatchTakesTheFrameItsThrowToldOnlyWhenItIsThatThrowsCatch) {
  jclass classClass = myJNI->FindClass("java/lang/Class");
  const jmethodID forName = myJNI->GetStaticMethodID(classClass, "forName", "(Ljava/lang/String;)Ljava/lang/Class;");
  myJNI->DeleteLocalRef(classClass);
  ASSERT_NE(forName, nullptr);
  ThreadInfo thread("catcher", "main", 0);
  enum class Catch { kOfTheThrow, kOfAnotherObject, kInAnotherMethod, kAfterASwitch };
  struct Case {
    const char* what;
    Catch how;
    bool told;
  };
  const Case cases[] = {
      {"the throw's own catch", Catch::kOfTheThrow, true},
      {"a catch of another exception object", Catch::kOfAnotherObject, false},
      {"a catch in another method than the one the VM named", Catch::kInAnotherMethod, false},
      {"a catch after the events were switched", Catch::kAfterASwitch, false},
  };
  int wholeFrame = -1;
  int outerFrame = -1;
  std::vector<jobject> thrown;
  for (size_t k = 0; k < 2 * (sizeof cases / sizeof cases[0]); k++) {
    thrown.push_back(newGlobal("java/lang/IllegalStateException"));
  }
  whileLoading("java.util.concurrent.ConcurrentSkipListSet", [&](JNIEnv* jni, jthread) {
    jvmtiFrameInfo frames[16];
    jint count = 0;
    ASSERT_EQ(ourJVMTI->GetStackTrace(nullptr, 0, 16, frames, &count), JVMTI_ERROR_NONE);
    const int at = static_cast<int>(std::find_if(frames, frames + count, [&](const jvmtiFrameInfo& f) {
                                      return f.method == forName;
                                    }) - frames);
    ASSERT_GT(at, 0) << "forName below the frame that loads";
    ASSERT_LT(at, count);
    LockHolder holder(&ourLock, LOCK_PLACE);
    wholeFrame = ourFrameStorage.getFrameOfStack(jni, frames, count, nullptr);
    outerFrame = ourFrameStorage.getFrameOfStack(jni, frames + at, count - at, nullptr);
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
      const Case& c = cases[k];
      {
        Exceptions::Event event(jni, &thread);
        event.handleException(nullptr, thrown[2 * k], forName);
      }
      if (c.how == Catch::kAfterASwitch) {
        Exceptions::eventsSwitched();
      }
      Exceptions::Event event(jni, &thread);
      event.handleExceptionCatch(c.how == Catch::kInAnotherMethod ? frames[0].method : forName,
                                 thrown[c.how == Catch::kOfAnotherObject ? 2 * k + 1 : 2 * k]);
    }
  });
  ASSERT_GT(outerFrame, 0);
  ASSERT_NE(outerFrame, wholeFrame);
  const int illegalState = ourDB->stringPool->getDBIndex("java.lang.IllegalStateException", false);
  std::map<Key, int64_t> expected;
  for (const Case& c : cases) {
    expected[Key(thread.myTRN, wholeFrame, c.told ? outerFrame : wholeFrame, illegalState)]++;
  }
  EXPECT_EQ(exceptionRows(), expected);
  for (jobject t : thrown) myJNI->DeleteGlobalRef(t);
}

// A class's row is named only by the gathering that tags the class. When
// that gathering is never written (the snapshot file could not be opened),
// the next one must still find the row under the class's name.
TEST_F(EngineJVMTest, InstanceCountRowsKeepTheirNamesWhenAGatheringIsNotWritten) {
  jvmtiEnv* tags = nullptr;  // a tag space of this test alone
  ASSERT_EQ(TestJVM::vm()->GetEnv(reinterpret_cast<void**>(&tags), JVMTI_VERSION_1_1), JNI_OK);
  jvmtiCapabilities capabilities = {};
  capabilities.can_tag_objects = 1;
  ASSERT_EQ(tags->AddCapabilities(&capabilities), JVMTI_ERROR_NONE);
  ourJVMTI4 = tags;

  { InstanceCounting unwritten(myJNI, ourDB, InstanceCounting::kInstanceCountsTableBit); }
  InstanceCounting next(myJNI, ourDB, InstanceCounting::kInstanceCountsTableBit);
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    next.updateDatabase();
  }

  const InstanceCountsRecord* strings = nullptr;
  int unnamed = 0;
  for (int row = 1; row < ourDB->instanceCountsTable->getIndexPool().peekNextIndex(); row++) {
    const InstanceCountsRecord* record = ourDB->instanceCountsTable->findRecord(row);
    if (record == nullptr || record->classSid == 0) {
      unnamed++;
    } else if (std::strcmp(text(record->classSid), "java.lang.String") == 0) {
      strings = record;
    }
  }
  EXPECT_EQ(unnamed, 0);
  ASSERT_NE(strings, nullptr);
  EXPECT_GT(strings->count, 0);
  EXPECT_GT(strings->bytes, 0);

  ourJVMTI4 = nullptr;
  EXPECT_EQ(tags->DisposeEnvironment(), JVMTI_ERROR_NONE);
}

// Columns 3 and 4 of a telemetry sample take the process-memory counters
// handed down (KiB, clamped to an int); without counters, or when they
// cannot be read, they keep what Java passed.
TEST_F(EngineJVMTest, ProcessMemoryCountersReplaceColumnsThreeAndFour) {
  struct Case {
    const char* what;
    ProcessMemoryCounters counters;
    int workingSetKiB;
    int pageFileKiB;
  };
  const Case cases[] = {
      {"none", nullptr, 33, 34},
      {"unreadable", [](int64_t*, int64_t*) { return false; }, 33, 34},
      {"read", [](int64_t* w, int64_t* p) { *w = 5000; *p = 7000; return true; }, 5000, 7000},
      {"beyond an int", [](int64_t* w, int64_t* p) { *w = int64_t(1) << 40; *p = 3; return true; }, INT32_MAX, 3},
  };
  KVector<jint> properties(1), columns(kTelemetryColumnCount), none(1);
  for (int c = 0; c < kTelemetryColumnCount; c++) columns.add(c + 31);
  for (const Case& c : cases) {
    setProcessMemoryCounters(c.counters);
    const int index = ourDB->telemetryTable->getIndexPool().peekNextIndex();
    storeTelemetrySample(myJNI, properties, columns, none, none);
    const TelemetryRecord* record = ourDB->telemetryTable->findRecord(index);
    ASSERT_NE(record, nullptr) << c.what;
    EXPECT_EQ(record->columns[1], 32) << c.what;
    EXPECT_EQ(record->columns[2], c.workingSetKiB) << c.what;
    EXPECT_EQ(record->columns[3], c.pageFileKiB) << c.what;
    EXPECT_EQ(record->columns[4], 35) << c.what;
  }
  setProcessMemoryCounters(nullptr);
}

}  // namespace
