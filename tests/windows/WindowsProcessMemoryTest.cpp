// The process-memory counters of the telemetry on Windows: the working set
// and the page-file usage follow memory the process commits and touches.

#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/PlatformServices.h"

namespace {

TEST(WindowsProcessMemory, CountersFollowMemoryTheProcessTouches) {
  int64_t workingSetBefore = 0, pageFileBefore = 0;
  ASSERT_TRUE(getProcessMemoryKiB(&workingSetBefore, &pageFileBefore));
  EXPECT_GT(workingSetBefore, 0);
  EXPECT_GT(pageFileBefore, 0);

  const size_t bytes = size_t(32) << 20;
  char* block = static_cast<char*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(nullptr, block);
  for (size_t i = 0; i < bytes; i += 4096) block[i] = 1;
  int64_t workingSet = 0, pageFile = 0;
  ASSERT_TRUE(getProcessMemoryKiB(&workingSet, &pageFile));
  VirtualFree(block, 0, MEM_RELEASE);
  // KiB, not bytes or pages: 32 MiB is 32768 KiB, and little else changes
  // meanwhile.
  EXPECT_GE(workingSet - workingSetBefore, 28 * 1024);
  EXPECT_LT(workingSet - workingSetBefore, 48 * 1024);
  EXPECT_GE(pageFile - pageFileBefore, 28 * 1024);
  EXPECT_LT(pageFile - pageFileBefore, 48 * 1024);
}

}  // namespace
