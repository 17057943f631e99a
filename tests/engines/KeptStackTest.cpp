// The sampling pass that captures only the threads that ran and charges the
// others from the stack they kept: on a recorded world of threads it must
// write what a capture of every thread writes, row for row.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "database/DB.h"
#include "engines/CPUSampler.h"
#include "engines/Filter.h"
#include "engines/KMethod.h"
#include "engines/ThreadInfo.h"
#include "foundation/Globals.h"
#include "foundation/PlatformServices.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/SamplingTestSupport.h"

namespace {

constexpr int64_t kWallNs = 20000000;

// Stacks as a capture with a given room returns them: the innermost
// maxFrames frames, innermost first. Native methods are at location -1; a
// thread whose innermost method is the JNI native "read" is in native code
// by its state too.
class CaptureBuffer {
 public:
  void add(jthread thread, const std::vector<jmethodID>& outermostFirst, int maxFrames) {
    std::vector<jvmtiFrameInfo> frames;
    for (auto it = outermostFirst.rbegin(); it != outermostFirst.rend() && static_cast<int>(frames.size()) < maxFrames;
         ++it) {
      jvmtiFrameInfo frame;
      frame.method = *it;
      frame.location = ourNatives.count(*it) != 0 ? -1 : 0;
      frames.push_back(frame);
    }
    myFrames.push_back(frames);
    jvmtiStackInfo info;
    info.thread = thread;
    info.state = !outermostFirst.empty() && outermostFirst.back() == ourJNIRead
                     ? JVMTI_THREAD_STATE_ALIVE | JVMTI_THREAD_STATE_RUNNABLE | JVMTI_THREAD_STATE_IN_NATIVE
                     : kAliveRunnable;
    info.frame_buffer = nullptr;
    info.frame_count = static_cast<jint>(frames.size());
    myStacks.push_back(info);
  }
  const jvmtiStackInfo* stacks() {
    for (size_t i = 0; i < myStacks.size(); i++) myStacks[i].frame_buffer = myFrames[i].data();
    return myStacks.data();
  }
  int count() const { return static_cast<int>(myStacks.size()); }
  void clear() {
    myFrames.clear();
    myStacks.clear();
  }

  static std::set<jmethodID> ourNatives;
  static jmethodID ourJNIRead;

 private:
  std::vector<std::vector<jvmtiFrameInfo>> myFrames;
  std::vector<jvmtiStackInfo> myStacks;
};

std::set<jmethodID> CaptureBuffer::ourNatives;
jmethodID CaptureBuffer::ourJNIRead = nullptr;

class KeptStackTest : public EngineTest {
 protected:
  // One thread of the recorded world: its clock, where it stands, and how
  // it behaves.
  struct WorldThread {
    enum Kind { kBusy, kPool, kNoStamps, kFlakyClock, kLate, kEnding, kAgent, kParkedDeep };
    Kind kind;
    ThreadInfo* info = nullptr;
    jthread ref = nullptr;
    int64_t clockId = 0;
    int stack = 0;
    bool unreadable = false;
    ScriptedThreadClocks::Clock saved = {0, 0, 0};
  };

  // What the passes wrote: every row of the call tree, the thread-frame
  // index and the CPU table, and what each thread carries from pass to pass.
  using Rows = std::vector<std::string>;

  // Runs the recorded world for kPasses passes, each pass capturing every
  // thread (the full capture) or only those the pass lists (reduced).
  Rows runWorld(bool reduced, int* op_captured) {
    ScriptedThreadClocks clocks;
    RecordedStacks::forgetThreads();
    RecordedStacks names;
    jmethodID mainM = names.method("main"), run = names.method("run"), pool = names.method("pool"),
              park = names.method("park"), sleep = names.method("sleep", kMethodWait | kMethodWallTime),
              w = names.method("w", kMethodWallTime), a = names.method("a"), b = names.method("b"),
              c = names.method("c"), callback = names.method("callback", kMethodAgentCallback),
              deep = names.method("deep"), read = names.method("read");
    CaptureBuffer::ourNatives = {park, sleep, read};
    CaptureBuffer::ourJNIRead = read;
    std::vector<std::vector<jmethodID>> menu = {
        {mainM, run, a, b},          {mainM, run, a, c},         {mainM, run, w, a},
        {mainM, run, w, park},       {mainM, pool, park},        {mainM, pool, sleep},
        {mainM, run, a, callback, callback},                     {callback},
        {},                          {mainM, run, a, read},      {mainM, run, w, read},
    };
    // Deep stacks, cut by the first captures, only in the first phase: the
    // room grows for them and shrinks back once they are gone.
    std::vector<jmethodID> deepPlain = {mainM, run};
    deepPlain.insert(deepPlain.end(), 70, deep);
    std::vector<jmethodID> deepWall = {mainM, w};
    deepWall.insert(deepWall.end(), 150, deep);
    menu.push_back(deepPlain);
    menu.push_back(deepWall);
    const int kShallow = static_cast<int>(menu.size()) - 2;
    // The stacks that wait in native code: parked, asleep, in a read.
    const std::vector<int> waiting = {3, 4, 5, 9, 10};

    std::vector<WorldThread> world;
    const WorldThread::Kind kinds[] = {WorldThread::kBusy,       WorldThread::kBusy,  WorldThread::kPool,
                                       WorldThread::kPool,       WorldThread::kPool,  WorldThread::kPool,
                                       WorldThread::kPool,       WorldThread::kPool,  WorldThread::kNoStamps,
                                       WorldThread::kFlakyClock, WorldThread::kLate,  WorldThread::kEnding,
                                       WorldThread::kAgent,      WorldThread::kParkedDeep};
    std::mt19937 random(45);
    for (WorldThread::Kind kind : kinds) {
      WorldThread t;
      t.kind = kind;
      t.clockId = clocks.add({50000000, kind == WorldThread::kNoStamps ? kNoRunStamp : 1000, 0, 0});
      t.stack = static_cast<int>(random() % menu.size());
      if (kind == WorldThread::kParkedDeep) t.stack = static_cast<int>(menu.size()) - 1;
      world.push_back(t);
    }
    std::map<jthread, WorldThread*> byRef;
    auto start = [&](WorldThread& t, int index) {
      const std::string name = t.kind == WorldThread::kAgent ? "CVPAgent-x" : "t" + std::to_string(index);
      t.info = new (ourSlots[index]) ThreadInfo(name.c_str(), "main", t.clockId);
      t.info->onThreadStart();
      t.ref = names.thread(t.info);
      giveThreadRef(t.info, t.ref);
      byRef[t.ref] = &t;
    };
    for (size_t i = 0; i < world.size(); i++) {
      if (world[i].kind != WorldThread::kLate) start(world[i], static_cast<int>(i));
    }

    // The reduced pass's capture: the listed threads' stacks, as they stand.
    struct Source : CPUSampler::StackSource {
      const jvmtiStackInfo* capture(JNIEnv*, const jthread* threads, int count, int firstQuiet, int maxFrames) override {
        buffer.clear();
        for (int i = 0; i < count; i++) {
          const WorldThread* t = (*byRef)[threads[i]];
          buffer.add(threads[i], (*menu)[t->stack], maxFrames);
          // Those on a CPU at the clock reading first: a source may take
          // the rest one by one.
          if (t->info->myOnCPUAtReading != (i < firstQuiet)) (*misplaced)++;
        }
        *quiet += count - firstQuiet;
        *captured += count;
        return buffer.stacks();
      }
      void release(JNIEnv*, int) override {}
      CaptureBuffer buffer;
      std::vector<std::vector<jmethodID>>* menu;
      std::map<jthread, WorldThread*>* byRef;
      int* captured;
      int* misplaced;
      int* quiet;
    } source;
    source.misplaced = &myMisplaced;
    source.quiet = &myQuietListed;
    source.menu = &menu;
    source.byRef = &byRef;
    source.captured = op_captured;
    *op_captured = 0;

    ourStatus = INITIAL_STATUS | CPU_TIMES_BIT;
    CaptureBuffer full;
    for (int pass = 0; pass < kPasses; pass++) {
      const bool deepPhase = pass < 250;
      // The world moves on: a thread that runs moves its clocks and may
      // stand elsewhere after; one on a CPU at the capture moves its run
      // stamp at every reading; one that does not run stays as it was.
      for (WorldThread& t : world) {
        // One thread stays parked on a deep stack until it ends: its depth
        // alone keeps the room from shrinking.
        if (t.info == nullptr || t.kind == WorldThread::kParkedDeep) continue;
        ScriptedThreadClocks::Clock& clock = clocks.at(t.clockId);
        if (t.unreadable) {
          clock = t.saved;
          t.unreadable = false;
        }
        const bool mustLeaveDeep = !deepPhase && t.stack >= kShallow;
        const bool runs = t.kind == WorldThread::kBusy || mustLeaveDeep || random() % 5 == 0;
        clock.stampStep = runs && (t.kind == WorldThread::kBusy || random() % 2 == 0) ? 1 : 0;
        if (runs) {
          clock.cpuNs += 1000000 + static_cast<int64_t>(random() % 9000000);
          if (clock.runStamp != kNoRunStamp) clock.runStamp += 1000;
          // Most threads of a pool go back to waiting in native code; some
          // are preempted on their way into the call, before they wait.
          if (t.kind != WorldThread::kBusy && random() % 3 != 0) {
            t.stack = waiting[random() % waiting.size()];
            if (random() % 2 == 0) clock.waits++;
          } else if (mustLeaveDeep || random() % 2 == 0) {
            t.stack = static_cast<int>(random() % (deepPhase ? menu.size() : static_cast<size_t>(kShallow)));
          }
        }
        if (t.kind == WorldThread::kFlakyClock && random() % 4 == 0) {
          t.saved = clock;
          clock = {0, 0, 0};  // as a clock that cannot be read
          t.unreadable = true;
        }
      }
      if (pass == 300) start(world[10], 10);
      for (WorldThread& t : world) {
        if (t.info != nullptr && ((t.kind == WorldThread::kEnding && pass == 700) ||
                                  (t.kind == WorldThread::kParkedDeep && pass == 1100))) {
          byRef.erase(t.ref);
          dropThreadRef(t.info);
          t.info->onThreadEnd();
          myEnded.push_back(t.info);
          t.info = nullptr;
        }
      }
      if (pass == 400 || pass == 800) {
        // As a reload of the filters that makes a a wall-time method, and
        // one that makes it plain again.
        ourDB->methodTable->getRecord(ourMethodID2MethodIndex.get(a))->flags = pass == 400 ? kMethodWallTime : 0;
        Filter::ourGeneration++;
      }
      if (pass == 500) {
        // As Core.clearCPUData does.
        KSet<ThreadInfo*>::Iterator threads(&ourAllThreadInfos);
        while (threads.hasNext()) {
          ThreadInfo* info = threads.next();
          CPUSampler::chargeFromNow(info);
          info->clearCPUAndJ2EEInfo();
        }
        ourDB->cpuProfilingTable->clearTable();
      }
      if (pass % 250 == 0) ourDB->myCurrentStamp++;

      if (reduced) {
        CPUSampler::samplingPass(nullptr, kWallNs + pass, &source);
      } else {
        CPUSampler::readClocksBeforeCapture();
        full.clear();
        // Every profiled thread; the agent's own threads, never charged,
        // are in neither capture.
        KSet<ThreadInfo*>::Iterator threads(&ourAllThreadInfos);
        while (threads.hasNext()) {
          ThreadInfo* info = threads.next();
          for (WorldThread& t : world) {
            if (t.info == info && !info->myDisabled) full.add(t.ref, menu[t.stack], CPUSampler::captureFrames());
          }
        }
        *op_captured += full.count();
        CPUSampler::sampleStacks(nullptr, full.stacks(), full.count(), kWallNs + pass, RecordedStacks::lookup);
        CPUSampler::afterCapture(full.stacks(), full.count());
      }
    }
    ourStatus = INITIAL_STATUS;

    Rows rows;
    char line[200];
    ourDB->frameTable->getRecords().forEachAllocated([&](int i, const FrameRecord& r) {
      std::snprintf(line, sizeof(line), "frame %d: %d %d %d %d %d", i, r.stamp, r.parent, r.method, r.firstChild,
                    r.nextSibling);
      rows.push_back(line);
    });
    ourDB->threadFrameTable->getRecords().forEachAllocated([&](int i, const ThreadFrameRecord& r) {
      std::snprintf(line, sizeof(line), "threadframe %d: %d %d %d", i, r.stamp, r.indexForTFI, r.frame);
      rows.push_back(line);
    });
    ourDB->cpuProfilingTable->getRecords().forEachAllocated([&](int i, const CPUProfilingRecord& r) {
      std::snprintf(line, sizeof(line), "cpuprofiling %d: %d %lld %lld", i, r.stamp, static_cast<long long>(r.time),
                    static_cast<long long>(r.count));
      rows.push_back(line);
    });
    for (WorldThread& t : world) {
      ThreadInfo* info = t.info;
      if (info == nullptr) continue;
      std::snprintf(line, sizeof(line), "thread %d: last %lld charged %lld off %lld wall %d", info->myTRN,
                    static_cast<long long>(info->myLastCPUTimeNs), static_cast<long long>(info->myChargedSamples),
                    static_cast<long long>(info->myOffCPUSamples), info->myNeedsWallTimeCorrection ? 1 : 0);
      rows.push_back(line);
      dropThreadRef(info);
      info->~ThreadInfo();
    }
    rows.push_back("room " + std::to_string(CPUSampler::captureFrames()));
    for (ThreadInfo* info : myEnded) info->~ThreadInfo();
    myEnded.clear();
    RecordedStacks::forgetThreads();
    return rows;
  }

  // Brings the capture's room back to its start (the least, a fresh
  // window of passes), where each world starts.
  static void resetCaptureRoom() {
    for (;;) {
      if (CPUSampler::captureFrames() == CPUSampler::kMinCaptureFrames) {
        jvmtiStackInfo full = {};
        full.frame_count = CPUSampler::kMinCaptureFrames;
        CPUSampler::afterCapture(&full, 1);  // doubles, and starts a window
      }
      for (int i = 0; i < 500; i++) CPUSampler::afterCapture(nullptr, 0);
      if (CPUSampler::captureFrames() == CPUSampler::kMinCaptureFrames) return;
    }
  }

  // Long enough for the room to shrink once the deep stacks are gone.
  static constexpr int kPasses = 2100;
  // Where each world's threads live: the same addresses in both worlds, so
  // that the set of live threads, hashed by address, walks them in the same
  // order, and the frames and rows a pass creates get the same numbers.
  alignas(ThreadInfo) static unsigned char ourSlots[16][sizeof(ThreadInfo)];
  std::vector<ThreadInfo*> myEnded;
  // Listed threads the reduced pass put on the wrong side of firstQuiet,
  // and those it listed as off a CPU.
  int myMisplaced = 0;
  int myQuietListed = 0;
};

alignas(ThreadInfo) unsigned char KeptStackTest::ourSlots[16][sizeof(ThreadInfo)];

TEST_F(KeptStackTest, ReducedCaptureWritesEveryRowTheFullCaptureWrites) {
  resetCaptureRoom();
  int fullCaptured = 0;
  const Rows full = runWorld(false, &fullCaptured);
  EngineTest::TearDown();
  EngineTest::SetUp();
  resetCaptureRoom();
  int reducedCaptured = 0;
  const Rows reduced = runWorld(true, &reducedCaptured);

  ASSERT_EQ(full.size(), reduced.size());
  for (size_t i = 0; i < full.size(); i++) EXPECT_EQ(full[i], reduced[i]) << "row " << i;
  // The world is mostly idle: most of its stacks came from what the threads
  // kept, and the rows are about more than the busy threads.
  EXPECT_LT(reducedCaptured, fullCaptured / 2) << "stacks captured: " << reducedCaptured << " of " << fullCaptured;
  EXPECT_EQ(myMisplaced, 0) << "the threads on a CPU at the clock reading come first in the list";
  EXPECT_GT(myQuietListed, 0);
  EXPECT_LT(myQuietListed, reducedCaptured);
  EXPECT_GT(full.size(), 100u);
  EXPECT_EQ(full.back(), "room 128") << "the room grew and shrank again";
}

// Which threads a pass leaves out of its capture.
TEST_F(KeptStackTest, OnlyThreadsThatHaveNotRunSinceTheirLastCaptureAreLeftOut) {
  RecordedStacks names;
  jmethodID mainM = names.method("main"), park = names.method("park"), w = names.method("w", kMethodWallTime);
  CaptureBuffer::ourNatives = {park};
  ScriptedThreadClocks clocks;
  struct Case {
    const char* what;
    std::vector<jmethodID> stack;
    bool runStamps;
    int room;                // frames the first capture asks for, 0: as it stands
    bool runs;               // its clocks move between the two passes
    bool unreadable;         // its clock reads 0 at the second pass
    bool reloadFilters;      // the filters are reloaded between the passes
    bool capturedAgain;
  } cases[] = {
      {"parked, not run since", {mainM, park}, true, 0, false, false, false, false},
      {"parked in a wall-time method", {mainM, w, park}, true, 0, false, false, false, false},
      {"ran since", {mainM, park}, true, 0, true, false, false, true},
      {"no run stamps", {mainM, park}, false, 0, false, false, false, true},
      {"clock unreadable", {mainM, park}, true, 0, false, true, false, true},
      {"filters reloaded, no wall-time method was on it", {mainM, park}, true, 0, false, false, true, true},
      {"filters reloaded, its frame kept", {mainM, w, park}, true, 0, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedStacks::forgetThreads();
    ThreadInfo info(c.what, "main", clocks.add({50000000, c.runStamps ? 1000 : kNoRunStamp, 0}));
    info.onThreadStart();
    giveThreadRef(&info, names.thread(&info));
    struct Source : CPUSampler::StackSource {
      const jvmtiStackInfo* capture(JNIEnv*, const jthread* threads, int count, int, int maxFrames) override {
        buffer.clear();
        for (int i = 0; i < count; i++) buffer.add(threads[i], stack, maxFrames);
        listed.push_back(count);
        return buffer.stacks();
      }
      void release(JNIEnv*, int) override {}
      CaptureBuffer buffer;
      std::vector<jmethodID> stack;
      std::vector<int> listed;
    } source;
    source.stack = c.stack;
    ourStatus = INITIAL_STATUS | CPU_TIMES_BIT;
    CPUSampler::samplingPass(nullptr, kWallNs, &source);
    ASSERT_EQ(source.listed, std::vector<int>{1}) << "a new thread is captured";
    ScriptedThreadClocks::Clock& clock = clocks.at(info.myNativeThreadID);
    if (c.runs) {
      clock.cpuNs += 1000000;
      clock.runStamp += 1000;
    }
    if (c.unreadable) clock = {0, 0, 0};
    if (c.reloadFilters) Filter::ourGeneration++;
    CPUSampler::samplingPass(nullptr, kWallNs, &source);
    EXPECT_EQ(source.listed.size(), c.capturedAgain ? 2u : 1u);
    const CPUProfilingRecord* wall = info.getCPUProfilingRecord(
        ourFrameStorage.getChild(ourFrameStorage.getChild(0, ourMethodID2MethodIndex.get(mainM)),
                                 ourMethodID2MethodIndex.get(w)),
        false);
    if (c.stack[1] == w) {
      ASSERT_NE(wall, nullptr);
      EXPECT_EQ(wall->time, 2 * kWallNs) << "the wall-time method gets the wall time of both passes";
    }
    ourStatus = INITIAL_STATUS;
    dropThreadRef(&info);
    info.onThreadEnd();
  }
  RecordedStacks::forgetThreads();
}

}  // namespace
