#ifndef CVP_TESTS_SUPPORT_SAMPLINGTESTSUPPORT_H
#define CVP_TESTS_SUPPORT_SAMPLINGTESTSUPPORT_H

// Recorded stacks for the sampling pass without a JVM: fake method ids are
// entered in the method-id cache (so no JVMTI call names them) and fake
// thread references are mapped to ThreadInfo objects by a lookup table.

#include <jvmti.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "database/DB.h"
#include "engines/CPUSampler.h"
#include "engines/HeldThreadRef.h"
#include "engines/KMethod.h"
#include "engines/ThreadInfo.h"
#include "foundation/Globals.h"
#include "foundation/PlatformServices.h"
#include "foundation/KString.h"

// A test's stand-in thread gets the reference the sampler names it by (a
// fake one the lookup knows), and lets go of it when the stand-in goes, as
// a thread's end does (HeldThreadRef.h).
inline void giveThreadRef(ThreadInfo* info, jthread ref) { info->myThreadRef = HeldThreadRef::adopt(ref); }
inline void dropThreadRef(ThreadInfo* info) {
  if (info->myThreadRef != nullptr) {
    (void)info->myThreadRef->letGo();
    info->myThreadRef = nullptr;
  }
}

class RecordedStacks {
 public:
  // A method "Cls.<name>()V" with the flags, reachable by the returned id.
  jmethodID method(const char* name, int flags = 0) {
    const int index = KMethod::getByName(name, "()V", "Cls");
    ourDB->methodTable->getRecord(index)->flags = flags;
    jmethodID id = reinterpret_cast<jmethodID>(static_cast<intptr_t>(0x1000 + 16 * index));
    ourMethodID2MethodIndex.put(id, index);
    return id;
  }

  // A thread reference that the lookup answers with info (may be null).
  jthread thread(ThreadInfo* info) {
    jthread ref = reinterpret_cast<jthread>(static_cast<intptr_t>(0x10 + 16 * ourThreads().size()));
    ourThreads()[ref] = info;
    return ref;
  }

  // Adds one stack; methods are given outermost first, as a reader thinks
  // of a call path, and stored innermost first, as JVMTI lists them. A
  // native method on top has location -1, as JVMTI gives it.
  void add(jthread thread, jint state, const std::vector<jmethodID>& outermostFirst, bool nativeOnTop = false) {
    std::vector<jvmtiFrameInfo> frames;
    for (auto it = outermostFirst.rbegin(); it != outermostFirst.rend(); ++it) {
      jvmtiFrameInfo frame;
      frame.method = *it;
      frame.location = nativeOnTop && frames.empty() ? -1 : 0;
      frames.push_back(frame);
    }
    myFrames.push_back(frames);
    jvmtiStackInfo info;
    info.thread = thread;
    info.state = state;
    info.frame_buffer = nullptr;
    info.frame_count = static_cast<jint>(outermostFirst.size());
    myStacks.push_back(info);
  }

  // The stacks as GetAllStackTraces hands them out.
  const jvmtiStackInfo* stacks() {
    for (size_t i = 0; i < myStacks.size(); i++) {
      myStacks[i].frame_buffer = myFrames[i].data();
    }
    return myStacks.data();
  }
  int count() const { return static_cast<int>(myStacks.size()); }

  static ThreadInfo* lookup(jthread thread) {
    auto it = ourThreads().find(thread);
    return it == ourThreads().end() ? nullptr : it->second;
  }
  static void forgetThreads() { ourThreads().clear(); }

 private:
  static std::map<jthread, ThreadInfo*>& ourThreads() {
    static std::map<jthread, ThreadInfo*> threads;
    return threads;
  }

  std::vector<std::vector<jvmtiFrameInfo>> myFrames;
  std::vector<jvmtiStackInfo> myStacks;
};

// A real thread that waits for its whole life: its CPU clock stands still,
// as a blocked or preempted thread's does. The constructor returns once the
// kernel has put the thread to sleep: having handed over its id, it still
// runs on into the wait, and on a busy machine it can be preempted on the
// way and run again while a test reads its clock.
class IdleThread {
 public:
  IdleThread() : myThread([this] { run(); }) {
    {
      std::unique_lock<std::mutex> lock(myMutex);
      myStarted.wait(lock, [this] { return myTid != 0; });
    }
    while (!isAsleep()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~IdleThread() {
    {
      std::lock_guard<std::mutex> lock(myMutex);
      myStop = true;
    }
    myWake.notify_all();
    myThread.join();
  }
  IdleThread(const IdleThread&) = delete;
  IdleThread& operator=(const IdleThread&) = delete;

  int64_t tid() const { return myTid; }

 private:
  // The state letter of /proc/self/task/<tid>/stat, after the name in
  // parentheses: S once the thread sleeps in its wait.
  bool isAsleep() const {
    std::ifstream in("/proc/self/task/" + std::to_string(myTid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
  }

  void run() {
    std::unique_lock<std::mutex> lock(myMutex);
    myTid = getCurrentThreadNativeID();
    myStarted.notify_all();
    myWake.wait(lock, [this] { return myStop; });
  }

  std::mutex myMutex;
  std::condition_variable myStarted;
  std::condition_variable myWake;
  int64_t myTid = 0;
  bool myStop = false;
  std::thread myThread;
};

// Thread clocks the sampler reads in place of the platform's, scripted by
// made-up native ids (an id no clock was added for reads 0, as a thread that
// has gone). Each reading moves a clock's run stamp on by its step, as two
// close readings of a thread on a CPU differ; its CPU time moves only when
// the test moves it, as CPU times counted in scheduler ticks do. It puts
// itself in for its lifetime.
class ScriptedThreadClocks {
 public:
  struct Clock {
    int64_t cpuNs;
    int64_t runStamp;  // kNoRunStamp: a system that keeps none
    int64_t stampStep;
    int64_t waits = -1;  // the count of the thread's own waits, -1: not told
  };

  ScriptedThreadClocks() {
    clocks().clear();
    CPUSampler::setThreadClockSource(read);
    CPUSampler::setThreadSwitchSource(waits);
  }
  ~ScriptedThreadClocks() {
    CPUSampler::setThreadClockSource(nullptr);
    CPUSampler::setThreadSwitchSource(nullptr);
    clocks().clear();
  }
  ScriptedThreadClocks(const ScriptedThreadClocks&) = delete;
  ScriptedThreadClocks& operator=(const ScriptedThreadClocks&) = delete;

  // A new native id whose clock starts as given.
  int64_t add(const Clock& clock) {
    const int64_t id = 1000 + static_cast<int64_t>(clocks().size());
    clocks()[id] = clock;
    return id;
  }
  Clock& at(int64_t id) { return clocks().at(id); }

 private:
  static ThreadClocks read(int64_t id) {
    auto it = clocks().find(id);
    if (it == clocks().end()) {
      return ThreadClocks{0, 0};
    }
    Clock& clock = it->second;
    const ThreadClocks now = {clock.cpuNs, clock.runStamp};
    if (clock.runStamp != kNoRunStamp) {
      clock.runStamp += clock.stampStep;
    }
    return now;
  }
  static int64_t waits(int64_t id) {
    auto it = clocks().find(id);
    return it == clocks().end() ? -1 : it->second.waits;
  }
  static std::map<int64_t, Clock>& clocks() {
    static std::map<int64_t, Clock> theClocks;
    return theClocks;
  }
};

constexpr jint kAliveRunnable = JVMTI_THREAD_STATE_ALIVE | JVMTI_THREAD_STATE_RUNNABLE;

#endif
