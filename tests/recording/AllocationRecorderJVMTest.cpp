// Allocation recording on a JVM created in this process (-Xcheck:jni): the
// counts, sizes and tags of recorded objects, generation marks kept, objects
// reported twice, and the rows that the sweep gives back once a collection
// has freed their objects.

#include <jvmti.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "engines/AllocationRecorder.h"
#include "engines/CollectionCount.h"
#include "engines/ObjectEnumerator.h"
#include "engines/ProfilingSettings.h"
#include "engines/ThreadInfo.h"
#include "engines/WeakWatchList.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KLock.h"
#include "foundation/PlatformServices.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestJVM.h"

namespace {

// GetObjectSize of the tagging environment, counted: the size must be asked
// only where the decision or the row needs it. The environment's function
// table is a copy with that one entry replaced; the VM finds its own state
// through the environment, not the table.
std::atomic<int> ourSizeQueries{0};
jvmtiError(JNICALL* ourRealGetObjectSize)(jvmtiEnv*, jobject, jlong*) = nullptr;
jvmtiInterface_1_ ourCountingFunctions;

jvmtiError JNICALL countingGetObjectSize(jvmtiEnv* env, jobject object, jlong* size) {
  ourSizeQueries++;
  return ourRealGetObjectSize(env, object, size);
}

jvmtiEnv* taggingEnv() {
  static jvmtiEnv* env = [] {
    jvmtiEnv* jvmti = nullptr;
    EXPECT_EQ(TestJVM::vm()->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_1), JNI_OK);
    jvmtiCapabilities capabilities;
    std::memset(&capabilities, 0, sizeof capabilities);
    capabilities.can_tag_objects = 1;
    EXPECT_EQ(jvmti->AddCapabilities(&capabilities), JVMTI_ERROR_NONE);
    ourCountingFunctions = *jvmti->functions;
    ourRealGetObjectSize = ourCountingFunctions.GetObjectSize;
    ourCountingFunctions.GetObjectSize = countingGetObjectSize;
    jvmti->functions = &ourCountingFunctions;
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
    collectUntil([this] { return sweptTo(0); });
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

  // What the sampler thread does once a collection has ended (the VM's
  // event is not on in this JVM: the test says so itself): the young
  // objects due asked about, then a round over the survivors, each in steps
  // of a few rows; true when the pool keeps live rows no more.
  bool sweptTo(int live) {
    CollectionCount::onCollectionFinished();
    youngSwept();
    survivorsSwept();
    return myPool.getLiveCount() == live;
  }

  ObjectEnumerator::SweepStep youngSwept() { return swept(&ObjectEnumerator::sweepYoung); }
  ObjectEnumerator::SweepStep survivorsSwept() { return swept(&ObjectEnumerator::sweepSurvivors); }

  // Steps of one kind until the kind says it is done; their sums.
  ObjectEnumerator::SweepStep swept(ObjectEnumerator::SweepStep (ObjectEnumerator::*kind)(
      JNIEnv*, int, const WeakWatchList::Until&)) {
    ObjectEnumerator::SweepStep sum;
    for (int steps = 0; steps < 100000 && !sum.roundDone; steps++) {
      const ObjectEnumerator::SweepStep step = (myPool.*kind)(myJNI, 97, WeakWatchList::Until());
      sum.looked += step.looked;
      sum.freed += step.freed;
      sum.roundDone = step.roundDone;
    }
    return sum;
  }

  void collect() {
    jclass system = myJNI->FindClass("java/lang/System");
    myJNI->CallStaticVoidMethod(system, myJNI->GetStaticMethodID(system, "gc", "()V"));
    EXPECT_FALSE(myJNI->ExceptionCheck());
    myJNI->DeleteLocalRef(system);
  }

  // Collects until done() holds: a collection may leave some of the
  // objects for a later one.
  template <typename Done>
  bool collectUntil(Done done) {
    for (int i = 0; i < 200 && !done(); i++) {
      collect();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  // count int[8] recorded at the test's frame; those kept (every keepEach-th,
  // none for 0) as global references.
  std::vector<jobject> recordArrays(int count, int keepEach) {
    std::vector<jobject> kept;
    for (int i = 0; i < count; i++) {
      jintArray array = myJNI->NewIntArray(8);
      cvpInitImpl(myJNI, array, myFrame);
      if (keepEach > 0 && i % keepEach == 0) kept.push_back(myJNI->NewGlobalRef(array));
      myJNI->DeleteLocalRef(array);
    }
    return kept;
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

// Which of 40 allocations are recorded, and how many sizes are asked for:
// every one while a size limit is set, else only the recorded ones.
TEST_F(AllocationRecorderJVMTest, SamplingTakesEachNthAndEverythingAtTheSizeLimit) {
  constexpr int kAll = -1;
  struct Case {
    const char* name;
    bool eachEnabled;
    int each;
    bool limitEnabled;
    int limitAboveLarge;  // bytes the limit lies above the large object's size
    std::vector<int> large;
    std::vector<int> recorded;  // positions, or {kAll}
    int sizeQueries;
  };
  const Case cases[] = {
      {"each 10 and the limit", true, 10, true, 0, {5}, {5, 9, 19, 29, 39}, 40},
      {"each 10 alone", true, 10, false, 0, {5}, {9, 19, 29, 39}, 4},
      {"the limit alone", false, 10, true, 0, {5, 19}, {5, 19}, 40},
      {"a limit just above the large object", false, 10, true, 1, {5, 19}, {}, 40},
      {"neither", false, 10, false, 0, {5}, {}, 0},
      {"each 1", true, 1, false, 0, {}, {kAll}, 40},
      {"each below 1 taken as 1", true, 0, false, 0, {}, {kAll}, 40},
  };
  jintArray probe = myJNI->NewIntArray(100);
  const int largeSize = static_cast<int>(sizeOf(probe));
  myJNI->DeleteLocalRef(probe);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ourAllocationRecordingSettings.recordEachEnabled = c.eachEnabled;
    ourAllocationRecordingSettings.recordEach = c.each;
    ourAllocationRecordingSettings.sizeLimitEnabled = c.limitEnabled;
    ourAllocationRecordingSettings.sizeLimit = largeSize + c.limitAboveLarge;
    AllocationRecorder::setAllocationCount(0);
    const int64_t countedBefore = myInfo->getAllocInfo(myFrame)->count;
    ourSizeQueries = 0;
    std::vector<int> recorded;
    for (int i = 0; i < 40; i++) {
      const bool large = std::find(c.large.begin(), c.large.end(), i) != c.large.end();
      jintArray array = myJNI->NewIntArray(large ? 100 : 2);
      if (cvpInitImpl(myJNI, array, myFrame) == myFrame && static_cast<int32_t>(tagOf(array)) > 0) {
        recorded.push_back(i);
      }
      myJNI->DeleteLocalRef(array);
    }
    std::vector<int> expected = c.recorded;
    if (expected == std::vector<int>{kAll}) {
      expected.clear();
      for (int i = 0; i < 40; i++) expected.push_back(i);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(myInfo->getAllocInfo(myFrame)->count - countedBefore, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(ourSizeQueries.load(), c.sizeQueries);
    // One thread's blocks follow each other, doubling from one count: the
    // positions above are exact, and less than twice the counts used were
    // taken.
    EXPECT_GE(AllocationRecorder::getAllocationCount(), 40);
    EXPECT_LT(AllocationRecorder::getAllocationCount(), 2 * 40);
  }
}

// Threads allocating at once take their counts in blocks from one counter:
// each count goes to at most one allocation, so one in N of all of them is
// recorded, short only by the multiples of N among the counts left in the
// threads' last blocks, and only the recorded ones ask for their size. The
// objects of a batch are made first and reported back to back once every
// thread has its batch, so the threads meet at the counter.
TEST_F(AllocationRecorderJVMTest, EachNthHoldsAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kBatches = 40;
  constexpr int kBatch = 1000;
  constexpr int kEach = 7;
  ourAllocationRecordingSettings.recordEach = kEach;
  AllocationRecorder::setAllocationCount(0);
  ourSizeQueries = 0;
  std::atomic<int> recorded{0};
  std::atomic<int> booked{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      JNIEnv* jni = nullptr;
      JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>("alloc-worker"), nullptr};
      ASSERT_EQ(TestJVM::vm()->AttachCurrentThread(reinterpret_cast<void**>(&jni), &args), JNI_OK);
      jclass threadClass = jni->FindClass("java/lang/Thread");
      jmethodID current = jni->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
      jobject thread = jni->CallStaticObjectMethod(threadClass, current);
      EXPECT_FALSE(jni->ExceptionCheck());
      ThreadInfo::handleThreadStart(jni, thread);
      ThreadInfo* info = getThreadInfoJVMTI(nullptr);
      std::vector<jobject> objects(kBatch);
      int mine = 0;
      for (int b = 0; b < kBatches; b++) {
        EXPECT_EQ(jni->PushLocalFrame(kBatch + 1), JNI_OK);
        for (int i = 0; i < kBatch; i++) objects[i] = jni->NewIntArray(2 + (i + t) % 5);
        ready++;
        while (ready < (b + 1) * kThreads) std::this_thread::yield();
        for (jobject object : objects) cvpInitImpl(jni, object, myFrame);
        for (jobject object : objects) {
          jlong tag = 0;
          EXPECT_EQ(ourJVMTI->GetTag(object, &tag), JVMTI_ERROR_NONE);
          if (static_cast<int32_t>(tag) > 0) mine++;
        }
        jni->PopLocalFrame(nullptr);
      }
      recorded += mine;
      {
        LockHolder holder(&ourLock, LOCK_PLACE);
        booked += static_cast<int>(info->getAllocInfo(myFrame)->count);
      }
      ThreadInfo::handleThreadEnd(jni, thread);
      jni->DeleteLocalRef(thread);
      jni->DeleteLocalRef(threadClass);
      TestJVM::vm()->DetachCurrentThread();
    });
  }
  for (std::thread& thread : threads) thread.join();
  constexpr int64_t kAllocations = kThreads * kBatches * kBatch;
  // Counts 1..taken were handed out in blocks; each thread ended with at
  // most a block less one unused.
  const int64_t taken = AllocationRecorder::getAllocationCount();
  EXPECT_GE(taken, kAllocations);
  EXPECT_LE(taken - kAllocations, kThreads * (AllocationRecorder::kCountBlock - 1));
  constexpr int64_t kDroppedMultiples = kThreads * ((AllocationRecorder::kCountBlock - 1) / kEach + 1);
  EXPECT_LE(recorded.load(), taken / kEach);
  EXPECT_GE(recorded.load(), taken / kEach - kDroppedMultiples);
  EXPECT_EQ(booked.load(), recorded.load());
  EXPECT_EQ(ourSizeQueries.load(), recorded.load());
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

// A clone() answer that an override may have given: booked and counted
// only when the answer's class inherits Object.clone (an array, a plain
// Object); an instance of a class with an override (ArrayList, Date) is
// not, however the answers' classes alternate (each taken, each 1st).
TEST_F(AllocationRecorderJVMTest, CloneAnswersCountOnlyWhenObjectCloneMadeThem) {
  AllocationRecorder::onVMInit(myJNI);
  struct Case {
    const char* className;  // null: an int array
    bool booked;
  } cases[] = {{"java/util/ArrayList", false}, {nullptr, true},          {"java/lang/Object", true},
               {"java/util/ArrayList", false}, {"java/util/Date", false}, {"java/util/ArrayList", false},
               {nullptr, true}};
  for (const Case& k : cases) {
    jobject object = nullptr;
    if (k.className == nullptr) {
      object = myJNI->NewIntArray(2);
    } else {
      jclass klass = myJNI->FindClass(k.className);
      ASSERT_NE(klass, nullptr) << k.className;
      object = myJNI->AllocObject(klass);
      myJNI->DeleteLocalRef(klass);
    }
    ASSERT_NE(object, nullptr);
    const int64_t bookedBefore = myInfo->getAllocInfo(myFrame)->count;
    EXPECT_EQ(cvpInitCopyImpl(myJNI, object, myFrame), myFrame);
    const char* what = k.className != nullptr ? k.className : "int[]";
    EXPECT_EQ(myInfo->getAllocInfo(myFrame)->count - bookedBefore, k.booked ? 1 : 0) << what;
    EXPECT_EQ(tagOf(object) != 0, k.booked) << what;
    myJNI->DeleteLocalRef(object);
  }
  AllocationRecorder::threadEnded(myJNI);
}

// The sweep gives back the rows of freed objects, each once, and no other:
// the objects still held keep theirs, with their tags, through collections
// and sweeps, and the ids given back go to new objects, never to one that
// still carries its tag.
TEST_F(AllocationRecorderJVMTest, TheSweepGivesBackTheRowsOfFreedObjectsOnly) {
  constexpr int kObjects = 2000;
  constexpr int kEachKept = 10;
  std::vector<jobject> kept;
  std::set<int> keptTags;
  for (int i = 0; i < kObjects; i++) {
    jintArray array = myJNI->NewIntArray(8);
    cvpInitImpl(myJNI, array, myFrame);
    if (i % kEachKept == 0) {
      kept.push_back(myJNI->NewGlobalRef(array));
      keptTags.insert(static_cast<int32_t>(tagOf(array)));
    }
    myJNI->DeleteLocalRef(array);
  }
  EXPECT_EQ(myPool.getWatchedCount(), kObjects);
  const int keptCount = static_cast<int>(kept.size());
  EXPECT_TRUE(collectUntil([&] { return sweptTo(keptCount); })) << myPool.getLiveCount() << " rows live";
  EXPECT_EQ(myPool.getWatchedCount(), keptCount);
  EXPECT_EQ(myPool.getIgnoredReturnCount(), 0);
  for (jobject object : kept) {
    const int tag = static_cast<int32_t>(tagOf(object));
    ASSERT_EQ(keptTags.count(tag), 1u);
    AllocatorRecord* allocator = myPool.getAllocator(tag);
    EXPECT_GT(allocator->stamp, 0);
    EXPECT_EQ(allocator->frame, myFrame);
  }
  for (int i = 0; i < kObjects / 2; i++) {
    jintArray array = myJNI->NewIntArray(8);
    cvpInitImpl(myJNI, array, myFrame);
    const int tag = static_cast<int32_t>(tagOf(array));
    EXPECT_EQ(keptTags.count(tag), 0u) << "the id of a held object went to another";
    EXPECT_LE(tag, kObjects + 64) << "an id given back, not a fresh one far up";
    myJNI->DeleteLocalRef(array);
  }
  for (jobject object : kept) myJNI->DeleteGlobalRef(object);
}

// The sweeps' work follows what is recorded and dies, not what is kept: a
// young step asks only about the objects whose next collection has ended,
// once a collection; those alive after 1 + kAges collections become
// survivors, which the survivors' rounds ask about and nothing else.
TEST_F(AllocationRecorderJVMTest, AYoungStepAsksOnlyAboutObjectsWhoseNextCollectionEnded) {
  constexpr int kKept = 500;
  constexpr int kDropped = 3000;
  std::vector<jobject> kept = recordArrays(kKept, 1);
  for (int collection = 0; collection <= ObjectEnumerator::kAges; collection++) {
    EXPECT_EQ(myPool.getSurvivorCount(), 0) << "young for " << collection << " collections";
    collect();
    CollectionCount::onCollectionFinished();
    const ObjectEnumerator::SweepStep young = youngSwept();
    EXPECT_EQ(young.looked, kKept);
    EXPECT_EQ(young.freed, 0);
  }
  EXPECT_EQ(myPool.getSurvivorCount(), kKept);

  recordArrays(kDropped, 0);
  EXPECT_EQ(myPool.countYoungDue(), 0) << "no collection has ended since";
  EXPECT_EQ(youngSwept().looked, 0);
  collect();
  CollectionCount::onCollectionFinished();
  EXPECT_EQ(myPool.countYoungDue(), kDropped);
  const ObjectEnumerator::SweepStep young = youngSwept();
  EXPECT_EQ(young.looked, kDropped) << "the survivors are not asked about";
  EXPECT_EQ(young.freed, kDropped) << "a full collection frees every dropped array";
  EXPECT_EQ(myPool.getLiveCount(), kKept);
  EXPECT_EQ(myPool.getSurvivorCount(), kKept);

  for (size_t i = 0; i < kept.size(); i += 2) myJNI->DeleteGlobalRef(kept[i]);
  collect();
  const ObjectEnumerator::SweepStep survivors = survivorsSwept();
  EXPECT_EQ(survivors.looked, kKept);
  EXPECT_EQ(survivors.freed, kKept / 2);
  EXPECT_EQ(myPool.getSurvivorCount(), kKept / 2);
  EXPECT_EQ(survivorsSwept().looked, kKept / 2) << "the next round looks at those left";
  for (size_t i = 1; i < kept.size(); i += 2) myJNI->DeleteGlobalRef(kept[i]);
}

// A collection the VM does not report (a heap inspection's under Serial and
// Parallel on JDK 17; a System.gc() here, where the VM's event is off)
// frees young objects all the same: the canary's look at the sampler
// thread's next turn counts it, and their rows come back in that turn, not
// after the next collection the VM reports.
TEST_F(AllocationRecorderJVMTest, ACollectionTheVMDidNotReportMakesTheObjectsItFreedDue) {
  constexpr int kDropped = 1000;
  CollectionCount::setReported(true);
  CollectionCount::onSamplerTurn(myJNI);  // a canary stands
  recordArrays(kDropped, 0);
  collect();
  EXPECT_EQ(myPool.countYoungDue(), 0) << "no collection counted yet";
  CollectionCount::onSamplerTurn(myJNI);
  EXPECT_EQ(myPool.countYoungDue(), kDropped);
  EXPECT_EQ(youngSwept().freed, kDropped);
  CollectionCount::setReported(false);
}

// A step whose time runs out has asked about only a part of what it took:
// the round goes on from there, and is done only once every entry was
// asked about. Before, the step's whole batch (up to 1,024) counted as
// seen, and a round in steps of 30 us ended having asked a few hundred of
// 2,048 freed survivors. A step whose time ran out before it began (its
// thread waited for a CPU) still asks about one: the round moves on.
TEST_F(AllocationRecorderJVMTest, ARoundInShortStepsAsksAboutEverySurvivorBeforeItIsDone) {
  constexpr int kSurvivors = 2048;
  for (int64_t stepNs : {30000, -1}) {
    SCOPED_TRACE(stepNs > 0 ? "steps of 30 us" : "steps whose time ran out before they began");
    std::vector<jobject> kept = recordArrays(kSurvivors, 1);
    for (int collection = 0; collection <= ObjectEnumerator::kAges; collection++) {
      collect();
      CollectionCount::onCollectionFinished();
      youngSwept();
    }
    ASSERT_EQ(myPool.getSurvivorCount(), kSurvivors);
    for (jobject object : kept) myJNI->DeleteGlobalRef(object);
    collect();
    ObjectEnumerator::SweepStep round;
    int steps = 0;
    while (!round.roundDone && steps < 100000) {
      WeakWatchList::Until until;
      until.deadlineNs = getTimeNs() + stepNs;
      const ObjectEnumerator::SweepStep step = myPool.sweepSurvivors(myJNI, 1024, until);
      round.looked += step.looked;
      round.freed += step.freed;
      round.roundDone = step.roundDone;
      steps++;
    }
    EXPECT_TRUE(round.roundDone);
    EXPECT_EQ(round.looked, kSurvivors) << "in " << steps << " steps";
    EXPECT_EQ(round.freed, kSurvivors) << "a full collection frees every dropped array";
    EXPECT_EQ(myPool.getSurvivorCount(), 0);
  }
}

}  // namespace
