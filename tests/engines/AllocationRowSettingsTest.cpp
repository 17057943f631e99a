// What the allocation rows were recorded with, over starts with the same or
// other settings and clears between them.

#include <gtest/gtest.h>

#include <vector>

#include "engines/AllocationRowSettings.h"
#include "engines/ProfilingSettings.h"

namespace {

// A step: a start with "each N-th" (0: off) and a size limit (-1: off), or
// a clear (each -2) with recording running or not (limit 1 or 0).
struct Step {
  int each;
  int limit;
};
constexpr int kClear = -2;

void run(const std::vector<Step>& steps) {
  AllocationRowSettings::rowsCleared(false);
  for (const Step& s : steps) {
    if (s.each == kClear) {
      AllocationRowSettings::rowsCleared(s.limit != 0);
      continue;
    }
    ourAllocationRecordingSettings.recordEachEnabled = s.each > 0;
    ourAllocationRecordingSettings.recordEach = s.each > 0 ? s.each : 7;
    ourAllocationRecordingSettings.sizeLimitEnabled = s.limit >= 0;
    ourAllocationRecordingSettings.sizeLimit = s.limit >= 0 ? s.limit : 9;
    AllocationRowSettings::recordingStarted();
  }
}

}  // namespace

TEST(AllocationRowSettings, MixedOnlyWhileRowsOfOtherSettingsAreHeld) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool mixed;
    int each;  // the settings said: the last start's
  } cases[] = {
      {"one period", {{1000, 65536}}, false, 1000},
      {"started again alike", {{1000, 65536}, {1000, 65536}}, false, 1000},
      {"started again with another N", {{1000, 65536}, {100, 65536}}, true, 100},
      {"the limit switched off", {{1000, 65536}, {1000, -1}}, true, 1000},
      {"and back: still mixed", {{1000, 65536}, {100, 65536}, {1000, 65536}}, true, 1000},
      {"cleared while stopped, then another", {{1000, 65536}, {kClear, 0}, {100, 65536}}, false, 100},
      {"cleared while running, then another", {{1000, 65536}, {kClear, 1}, {100, 65536}}, true, 100},
      {"mixed, then cleared while running", {{1000, 65536}, {100, 65536}, {kClear, 1}}, false, 100},
  };
  for (const Case& c : cases) {
    run(c.steps);
    const AllocationRowSettings said = AllocationRowSettings::current();
    EXPECT_TRUE(said.recorded) << c.name;
    EXPECT_EQ(said.mixed, c.mixed) << c.name;
    EXPECT_EQ(said.recordEachEnabled ? said.recordEach : 0, c.each) << c.name;
  }
}
