#ifndef CVP_TESTS_SUPPORT_STALLEDRECEIVERCHECKS_H
#define CVP_TESTS_SUPPORT_STALLEDRECEIVERCHECKS_H

// What a receiver that stops reading may cost a writer, on every system: the
// caller hands a connected socket whose other end takes nothing more. A
// capture writes with the application's threads stopped, so the wait must be
// bounded, and paid once, not once per buffer or record.
//
// earlyMs: how much sooner than asked the system's waits may end (Windows
// rounds a wait to its timer tick), so that a bound is judged as the system
// can keep it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "foundation/Progress.h"
#include "foundation/SocketWriter.h"

inline int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// 8 MiB through a writer with a 300 ms idle timeout: the stream fails with
// the timeout's text, and the rest of the data is dropped at once (1024
// buffers, one wait).
inline void expectTheStreamGivesUpAfterOneTimeout(int connection, int earlyMs) {
  const int timeoutMs = 300;
  auto start = std::chrono::steady_clock::now();
  {
    SocketWriter w(connection, 8192, true, timeoutMs);
    std::vector<unsigned char> data(8 << 20, 1);
    w.writeBytes(data.data(), (int)data.size());
    w.flush();
    ASSERT_NE(nullptr, w.getError());
    EXPECT_STREQ("the receiver took nothing for 300 ms", w.getError());
  }
  const int64_t took = elapsedMs(start);
  EXPECT_GE(took, timeoutMs - earlyMs);
  EXPECT_LT(took, 100 * timeoutMs);
}

// Progress records with a 200 ms idle timeout: the first record waits once,
// then the records stop (93 more cost far less than one more wait).
inline void expectAStalledReceiverCostsOneTimeout(int connection, int earlyMs) {
  const int timeoutMs = 200;
  Progress progress(connection, timeoutMs);
  auto start = std::chrono::steady_clock::now();
  progress.report(5);
  EXPECT_GE(elapsedMs(start), timeoutMs - earlyMs);
  EXPECT_EQ(0, progress.getConnection());
  start = std::chrono::steady_clock::now();
  for (int p = 6; p < 99; p++) progress.report(p);
  EXPECT_LT(elapsedMs(start), timeoutMs);
}

#endif
