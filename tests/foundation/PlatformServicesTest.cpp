#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/PlatformServices.h"
#include "foundation/TimeAccumulator.h"
#include "foundation/UptimeProvider.h"

namespace {

const int64_t SECOND = 1000000000LL;

// A raw source the tests move by hand: "sleeping" a minute costs nothing.
int64_t ourFakeRaw = 0;
int64_t fakeSource() { return ourFakeRaw; }

TEST(TimeAccumulator, CountsEveryStepInFullAndNeverGoesBack) {
  struct Step {
    int64_t raw;
    int64_t expected;
  };
  const Step steps[] = {
      {5 * SECOND, 0},                                   // first reading
      {5 * SECOND + 250, 250},                           // plain delta
      {5 * SECOND + 250, 251},                           // standing still still advances
      {4 * SECOND, 252},                                 // a step back counts as 1 ns
      {5 * SECOND + 1250, 1252},                         // ... and is not counted twice
      {-1, 1253},                                        // a failed reading counts as 1 ns
      {80 * SECOND + 1250, 1253 + 75 * SECOND},          // Thread.sleep(75000): all of it
      {80 * SECOND + 1250 + 3600 * SECOND, 1253 + 3675 * SECOND},  // an idle hour
  };
  ourFakeRaw = 0;
  TimeAccumulator clock(fakeSource);
  for (const Step& s : steps) {
    ourFakeRaw = s.raw;
    EXPECT_EQ(s.expected, clock.now()) << "raw " << s.raw;
  }
}

// The clock starts at the first reading that worked, from 0, whatever the
// source's own origin is (0 included).
TEST(TimeAccumulator, StartsAtZeroOnTheFirstGoodReading) {
  for (int64_t origin : {int64_t{0}, int64_t{1}, 1000 * SECOND}) {
    ourFakeRaw = -1;
    TimeAccumulator clock(fakeSource);
    EXPECT_EQ(0, clock.now());
    ourFakeRaw = origin;
    EXPECT_EQ(0, clock.now()) << "origin " << origin;
    ourFakeRaw = origin + 90 * SECOND;
    EXPECT_EQ(90 * SECOND, clock.now()) << "origin " << origin;
  }
}

// Each call publishes its value once it has returned; a call that starts
// after a publication must return more. A shared accumulator updated without
// synchronisation fails this within a few thousand calls.
TEST(PlatformServices, GetTimeNsNeverRunsBackwardsAcrossThreads) {
  std::atomic<int64_t> published(getTimeNs());
  std::atomic<int> failures(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      int64_t own = 0;
      for (int i = 0; i < 200000; i++) {
        int64_t before = published.load(std::memory_order_acquire);
        int64_t now = getTimeNs();
        if (now <= before || now <= own) {
          failures++;
        }
        own = now;
        int64_t seen = before;
        while (seen < now && !published.compare_exchange_weak(seen, now, std::memory_order_release)) {
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(0, failures.load());
}

TEST(PlatformServices, GetTimeNsFollowsTheMonotonicClock) {
  timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  int64_t start = getTimeNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int64_t end = getTimeNs();
  clock_gettime(CLOCK_MONOTONIC, &b);
  int64_t raw = (b.tv_sec - a.tv_sec) * SECOND + (b.tv_nsec - a.tv_nsec);
  EXPECT_GE(end - start, 50 * 1000000LL);
  EXPECT_LE(end - start, raw);
  EXPECT_GE(ourUptimeProvider.getUptimeMs(), 50);
  EXPECT_EQ(ourUptimeProvider.getUptimeNs() / 1000000 >= ourUptimeProvider.getUptimeMs(), true);
}

void burnCpu(int64_t nanos) {
  timespec start, now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  volatile uint64_t sink = 0;
  do {
    for (int i = 0; i < 100000; i++) {
      sink = sink + static_cast<uint64_t>(i) * 31;
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  } while ((now.tv_sec - start.tv_sec) * SECOND + (now.tv_nsec - start.tv_nsec) < nanos);
}

// utime + stime of one thread from /proc, in ns (clock-tick resolution).
int64_t procThreadCpuNs(int64_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  int64_t utime = 0, stime = 0;
  for (int index = 3; index <= 15 && (rest >> field); index++) {
    if (index == 14) utime = std::stoll(field);
    if (index == 15) stime = std::stoll(field);
  }
  return (utime + stime) * (SECOND / sysconf(_SC_CLK_TCK));
}

TEST(PlatformServices, CurrentThreadCpuTimeAgreesWithProcAndWithTheByIdForm) {
  burnCpu(300 * 1000000LL);
  int64_t tid = getCurrentThreadNativeID();
  int64_t first = getCurrentThreadCPUTimeNs();
  int64_t byId = getThreadCPUTimeNs(tid);
  int64_t second = getCurrentThreadCPUTimeNs();
  EXPECT_LE(first, byId);
  EXPECT_LE(byId, second);
  int64_t proc = procThreadCpuNs(tid);
  // /proc counts whole ticks (10 ms) of user and of system time.
  EXPECT_NEAR(static_cast<double>(proc), static_cast<double>(byId), 3.0 * SECOND / sysconf(_SC_CLK_TCK) + 1e7);
}

TEST(PlatformServices, OtherThreadCpuTimeIsReadByKernelThreadId) {
  std::atomic<int64_t> tid(0);
  std::atomic<bool> burnt(false);
  std::atomic<bool> release(false);
  std::atomic<int64_t> ownView(0);
  std::thread worker([&] {
    tid = getCurrentThreadNativeID();
    burnCpu(300 * 1000000LL);
    ownView = getCurrentThreadCPUTimeNs();
    burnt = true;
    while (!release) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (!burnt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int64_t seen = getThreadCPUTimeNs(tid);
  int64_t mine = getCurrentThreadCPUTimeNs();
  EXPECT_NE(syscall(SYS_gettid), tid.load());
  EXPECT_GE(seen, ownView.load());
  EXPECT_GE(seen, 300 * 1000000LL);
  EXPECT_LT(seen, ownView.load() + 100 * 1000000LL) << "the worker only sleeps after burning";
  EXPECT_NEAR(static_cast<double>(procThreadCpuNs(tid)), static_cast<double>(seen), 4e7);
  EXPECT_NE(mine, seen);
  release = true;
  worker.join();
  // pthread_join returns when the exiting thread's id word is cleared, which
  // the kernel does before it reaps the thread: for a moment the id still
  // names the ended thread, and its clock reads its final time. So each
  // reading after the join is that final time or 0 (never another value,
  // never a fault), and 0 once the id is gone.
  const int64_t finalLow = ownView.load();
  const int64_t finalHigh = ownView.load() + 100 * 1000000LL;
  int64_t afterJoin = getThreadCPUTimeNs(tid);
  for (int waited = 0; afterJoin != 0 && waited < 10000; waited++) {
    EXPECT_GE(afterJoin, finalLow) << "an ended thread's clock keeps its final time";
    EXPECT_LT(afterJoin, finalHigh) << "the worker only slept and exited after burning";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    afterJoin = getThreadCPUTimeNs(tid);
  }
  EXPECT_EQ(0, afterJoin) << "the id of a thread the kernel has reaped reads 0";
  EXPECT_EQ(0, getThreadCPUTimeNs(0));
  EXPECT_EQ(0, getThreadCPUTimeNs(-1));
  EXPECT_EQ(0, getThreadCPUTimeNs(1)) << "init is not a thread of this process";
}

// A thread's count of its own waits: moved by every sleep, read the same
// way by the thread itself and by another, and unknown for a thread that
// is gone.
TEST(PlatformServices, VoluntarySwitchesCountAThreadsOwnWaits) {
  std::atomic<int64_t> tid(0);
  std::atomic<int64_t> ownBefore(-1), ownAfter(-1);
  std::atomic<bool> slept(false), release(false);
  std::thread worker([&] {
    tid = getCurrentThreadNativeID();
    ownBefore = getCurrentThreadVoluntarySwitches();
    for (int i = 0; i < 5; i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ownAfter = getCurrentThreadVoluntarySwitches();
    slept = true;
    while (!release) {
      burnCpu(1000000);
    }
  });
  while (!slept) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(ownBefore.load(), 0);
  EXPECT_GE(ownAfter.load(), ownBefore.load() + 5) << "each sleep is a wait of its own";
  const int64_t seen = getThreadVoluntarySwitches(tid);
  EXPECT_GE(seen, ownAfter.load()) << "another thread reads the same count";
  release = true;
  worker.join();
  EXPECT_EQ(getThreadVoluntarySwitches(0), -1);
  EXPECT_EQ(getThreadVoluntarySwitches(1u << 30), -1) << "no such thread";
}

TEST(PlatformServices, ProcessCpuTimeAgreesWithTheKernel) {
  burnCpu(100 * 1000000LL);
  timespec before, after;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  int64_t value = getProcessCPUTimeNs();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  // getrusage has microsecond resolution and may trail the scheduler clock
  // by the accounting granularity.
  EXPECT_GE(value, before.tv_sec * SECOND + before.tv_nsec - 20 * 1000000LL);
  EXPECT_LE(value, after.tv_sec * SECOND + after.tv_nsec + 20 * 1000000LL);
}

TEST(PlatformServices, ThreadAndProcessIdentity) {
  EXPECT_EQ(getpid(), getCurrentThreadNativeID()) << "the test body runs on the main thread";
  EXPECT_EQ(getpid(), cvp_getpid());
  EXPECT_EQ(cvp_getpid(), cvp_getpid());
  int64_t other = 0;
  std::thread([&] { other = getCurrentThreadNativeID(); }).join();
  EXPECT_NE(other, getCurrentThreadNativeID());
  EXPECT_GT(other, 0);
}

TEST(PlatformServices, CommandLineIsTheProcessArgumentVector) {
  KVectorSafe<KString> arguments(4);
  getCommandLineParameters(&arguments);
  ASSERT_GE(arguments.size(), 1);
  EXPECT_STREQ(program_invocation_name, arguments.get(0).c_str());
  for (int i = 1; i < arguments.size(); i++) {
    EXPECT_NE(std::string::npos, std::string(arguments.get(i).c_str()).find_first_not_of('\0'));
  }
}

TEST(PlatformServicesDeathTest, CommandLineNeedsAnEmptyVector) {
  KVectorSafe<KString> arguments(4);
  arguments.add("stale");
  EXPECT_DEATH(getCommandLineParameters(&arguments), "Assertion failed: result->size\\(\\) == 0");
}

TEST(PlatformServices, HostIdIsAStableUnsigned32BitNumber) {
  const KString& first = getHostID();
  const KString& second = getHostID();
  EXPECT_EQ(&first, &second);
  std::string text = first.c_str();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(std::string::npos, text.find_first_not_of("0123456789")) << text;
  EXPECT_LE(std::stoull(text), 4294967295ULL);
  FILE* hostid = std::fopen("/etc/hostid", "rb");
  if (hostid != nullptr) {
    uint32_t value = 0;
    if (std::fread(&value, 4, 1, hostid) == 1) {
      EXPECT_EQ(std::to_string(value), text);
    }
    std::fclose(hostid);
  }
  EXPECT_STREQ("0", getHostID2().c_str());
  EXPECT_TRUE(checkPlatformCapabilities());
  EXPECT_STREQ("Linux", getOperatingSystemName());
}

}  // namespace
