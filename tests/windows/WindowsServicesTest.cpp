// The Windows platform services against the real system (under wine in CI).

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/PlatformServices.h"
#include "platform/windows/WideText.h"

TEST(WindowsClock, NeverStandsStillOrRunsBackwardsAcrossThreads) {
  std::atomic<int64_t> published(getTimeNs());
  std::atomic<int> failures(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&]() {
      int64_t last = getTimeNs();
      for (int i = 0; i < 20000; i++) {
        const int64_t seenBefore = published.load();
        const int64_t now = getTimeNs();
        // Own calls strictly increase; a reading taken after another
        // thread's published one is later than it.
        if (now <= last || now <= seenBefore) failures++;
        last = now;
        int64_t seen = published.load();
        while (seen < now && !published.compare_exchange_weak(seen, now)) {
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
}

TEST(WindowsClock, FollowsTheWallClockOverASleep) {
  const int64_t before = getTimeNs();
  const ULONGLONG tickBefore = GetTickCount64();
  Sleep(200);
  const int64_t elapsedMs = (getTimeNs() - before) / 1000000;
  const int64_t tickMs = static_cast<int64_t>(GetTickCount64() - tickBefore);
  // Two clocks of the same machine over the same sleep; the tick count
  // moves in steps of up to 16 ms.
  EXPECT_NEAR(static_cast<double>(tickMs), static_cast<double>(elapsedMs), 40.0);
  EXPECT_GE(elapsedMs, 150);
}

namespace {

void burnCpu(int64_t ns) {
  const int64_t start = getCurrentThreadCPUTimeNs();
  volatile uint64_t sink = 0;
  while (getCurrentThreadCPUTimeNs() - start < ns) {
    for (int i = 0; i < 100000; i++) sink += static_cast<uint64_t>(i);
  }
}

}  // namespace

TEST(WindowsCpuTimes, AnotherThreadsTimeIsReadByItsId) {
  std::atomic<int64_t> id(0);
  std::atomic<bool> burnt(false), release(false);
  std::atomic<int64_t> ownView(0);
  std::thread worker([&]() {
    id = getCurrentThreadNativeID();
    burnCpu(300000000);
    ownView = getCurrentThreadCPUTimeNs();
    burnt = true;
    while (!release) Sleep(1);
  });
  while (!burnt) Sleep(5);
  const int64_t seenFromOutside = getThreadCPUTimeNs(id.load());
  // The thread sleeps in its polling loop, so the two readings differ by
  // little more than the last few loops.
  EXPECT_GE(seenFromOutside, 300000000);
  EXPECT_GE(seenFromOutside, ownView.load());
  EXPECT_LT(seenFromOutside - ownView.load(), 200000000);
  EXPECT_NE(id.load(), getCurrentThreadNativeID());
  release = true;
  worker.join();
  EXPECT_EQ(0, getThreadCPUTimeNs(id.load()));  // the thread is gone
  EXPECT_EQ(0, getThreadCPUTimeNs(0));
  EXPECT_EQ(0, getThreadCPUTimeNs(-5));
}

TEST(WindowsCpuTimes, ProcessTimeCoversItsThreads) {
  const int64_t before = getProcessCPUTimeNs();
  ASSERT_GE(before, 0);
  const int64_t threadBefore = getCurrentThreadCPUTimeNs();
  burnCpu(300000000);
  const int64_t threadSpent = getCurrentThreadCPUTimeNs() - threadBefore;
  // Process times advance in scheduler ticks (15.6 ms on Windows, 10 ms
  // under wine, which reads them from the kernel's per-process figures),
  // so each of the two readings may lag by a few ticks.
  EXPECT_GE(getProcessCPUTimeNs() - before, threadSpent - 50000000);
  EXPECT_GT(getCurrentThreadCPUTimeNs(), 0);
}

TEST(WindowsHostIds, AreStableDecimalTexts) {
  const KString& first = getHostID();
  EXPECT_FALSE(first.empty());
  for (const char* p = first.c_str(); *p != 0; p++) EXPECT_TRUE(*p >= '0' && *p <= '9') << first.c_str();
  EXPECT_EQ(&first, &getHostID());  // one cached text
  EXPECT_STREQ(getHostID2().c_str(), getHostID2().c_str());
  EXPECT_LT(std::stoull(getHostID2().c_str()), 1ull << 48);
  EXPECT_LT(std::stoull(first.c_str()), 1ull << 48);
}

TEST(WindowsProcessFacts, CommandLinePidAndSystemName) {
  KVectorSafe<KString> arguments(4);
  getCommandLineParameters(&arguments);
  ASSERT_GE(arguments.size(), 1);
  EXPECT_TRUE(arguments.get(0).endsWith("win_platform_tests.exe") || arguments.get(0).endsWith("win_platform_tests"))
      << arguments.get(0).c_str();
  EXPECT_EQ(static_cast<int>(GetCurrentProcessId()), cvp_getpid());
  EXPECT_TRUE(KString(getOperatingSystemName()).startsWith("Windows")) << getOperatingSystemName();
  EXPECT_TRUE(checkPlatformCapabilities());
  EXPECT_TRUE(is64BitMachine());  // the x64 build
}

TEST(WindowsText, RoundTripsBetweenUtf8AndUtf16) {
  const struct {
    const char* utf8;
    const wchar_t* utf16;
  } cases[] = {
      {"", L""},
      {"plain ascii", L"plain ascii"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", L"\x00E9t\x00E9 \x20AC"},
      {"\xF0\x9F\x98\x80 face", L"\xD83D\xDE00 face"},  // U+1F600: a surrogate pair, four bytes
      {"\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF"},            // the last code point
  };
  for (const auto& c : cases) {
    EXPECT_EQ(0, wcscmp(c.utf16, utf8ToWide(c.utf8).c_str())) << c.utf8;
    EXPECT_STREQ(c.utf8, wideToUtf8(c.utf16).c_str()) << c.utf8;
    EXPECT_STREQ(c.utf8, wideToUtf8(toWideString(KString(c.utf8)).c_str()).c_str());
  }
}

TEST(WindowsText, InvalidInputBecomesReplacementCharacters) {
  // A lone surrogate and a broken UTF-8 sequence each become U+FFFD; the
  // text around them survives.
  EXPECT_STREQ("a\xEF\xBF\xBD" "b", wideToUtf8(L"a\xD800" L"b").c_str());
  EXPECT_STREQ("\xEF\xBF\xBD" "z", wideToUtf8(L"\xDC00z").c_str());
  KWString wide = utf8ToWide("x\xFFy");
  ASSERT_EQ(3, wide.length());
  EXPECT_EQ(L'x', wide.c_str()[0]);
  EXPECT_EQ(0xFFFD, wide.c_str()[1]);
  EXPECT_EQ(L'y', wide.c_str()[2]);
  EXPECT_EQ(0, utf8ToWide(nullptr).length());
  EXPECT_STREQ("", wideToUtf8(nullptr).c_str());
}
