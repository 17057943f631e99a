// The clocks the sampler reads to tell a thread on a CPU from one that is
// not (readThreadClocks), against the real system: on Linux, and on Windows
// (under wine in CI) with the Windows forms.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/PlatformServices.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// What the run stamps must show: Linux's CPU clock counts in ns; Windows
// keeps cycle counts, where the system has them (wine has a stub that
// always fails).
bool systemKeepsRunStamps() {
#ifdef _WIN32
  ULONG64 cycles = 0;
  return QueryThreadCycleTime(GetCurrentThread(), &cycles) != 0;
#else
  return true;
#endif
}

bool operator==(const ThreadClocks& a, const ThreadClocks& b) { return a.cpuNs == b.cpuNs && a.runStamp == b.runStamp; }

// A thread that spins until it is stopped, or one that waits blocked.
class TestThread {
 public:
  explicit TestThread(bool spin) : myThread([this, spin] { run(spin); }) {
    while (myId.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestThread() { stop(); }
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;

  void stop() {
    {
      std::lock_guard<std::mutex> lock(myMutex);
      myStop = true;
    }
    myWake.notify_all();
    if (myThread.joinable()) myThread.join();
  }
  int64_t id() const { return myId.load(); }

 private:
  void run(bool spin) {
    myId = getCurrentThreadNativeID();
    volatile uint64_t sink = 0;
    while (spin && !myStop.load(std::memory_order_relaxed)) sink = sink + 1;
    std::unique_lock<std::mutex> lock(myMutex);
    myWake.wait(lock, [this] { return myStop.load(); });
  }

  std::mutex myMutex;
  std::condition_variable myWake;
  std::atomic<bool> myStop{false};
  std::atomic<int64_t> myId{0};
  std::thread myThread;
};

}  // namespace

TEST(ThreadClocks, RunStampMovesBetweenTwoCloseReadingsOnlyWhileTheThreadRuns) {
  const bool stamps = systemKeepsRunStamps();
  TestThread spinner(true), blocked(false);
  // Until the blocked thread has gone to sleep, its stamp may still move.
  ThreadClocks settled = readThreadClocks(blocked.id());
  for (int i = 0; i < 100; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const ThreadClocks now = readThreadClocks(blocked.id());
    if (now == settled) break;
    settled = now;
  }

  // Pairs of readings back to back, as the sampler takes them. The spinner
  // is on a CPU for a part of them however loaded the machine is; the
  // blocked thread never is.
  int spinnerMoved = 0, blockedMoved = 0, pairs = 0;
  const int64_t deadline = getTimeNs() + 5000000000LL;
  while (pairs < 200 || (stamps && spinnerMoved == 0 && getTimeNs() < deadline)) {
    const ThreadClocks a = readThreadClocks(spinner.id());
    const ThreadClocks b = readThreadClocks(spinner.id());
    const int64_t between = getThreadCPUTimeNs(spinner.id());
    const ThreadClocks c = readThreadClocks(spinner.id());
    EXPECT_LE(a.cpuNs, b.cpuNs);
    EXPECT_LE(b.cpuNs, between);
    EXPECT_LE(between, c.cpuNs);
    const ThreadClocks d = readThreadClocks(blocked.id());
    const ThreadClocks e = readThreadClocks(blocked.id());
    for (const ThreadClocks& reading : {a, b, c, d, e}) {
      EXPECT_EQ(reading.runStamp == kNoRunStamp, !stamps) << "the run stamp is kept where the system keeps one";
    }
    spinnerMoved += a.runStamp != b.runStamp ? 1 : 0;
    blockedMoved += d.runStamp != e.runStamp || !(e == settled) ? 1 : 0;
    pairs++;
    if (HasFailure()) break;
  }
  if (stamps) {
    EXPECT_GT(spinnerMoved, 0) << pairs << " pairs";
    const ThreadClocks self = readThreadClocks(getCurrentThreadNativeID());
    EXPECT_NE(self.runStamp, readThreadClocks(getCurrentThreadNativeID()).runStamp) << "the caller runs in between";
  }
  EXPECT_EQ(blockedMoved, 0) << pairs << " pairs";

  const int64_t goneId = spinner.id();
  spinner.stop();
  // A joined thread's kernel task may linger for a moment.
  for (int i = 0; i < 200 && readThreadClocks(goneId).cpuNs != 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int64_t id : {goneId, int64_t{0}, int64_t{-1}}) {
    const ThreadClocks gone = readThreadClocks(id);
    EXPECT_EQ(gone.cpuNs, 0) << id;
    EXPECT_EQ(gone.runStamp, 0) << id;
  }
}
