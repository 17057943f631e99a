// Frequent sampling: open rows with a threshold, the earliest due time and
// the lock-free answer.

#include <gtest/gtest.h>

#include <thread>

#include "engines/TelemetryHelper.h"

namespace {

class TelemetryHelperTest : public ::testing::Test {
 protected:
  // The tests share the global ourLastingEvents, so TearDown closes whatever a test left open,
  // starting from the last entry, and the next test starts empty. The loop ends only because each
  // close removes the entry that getLast returned.
  void TearDown() override {
    while (!ourLastingEvents.empty()) {
      const EventDescriptor e = ourLastingEvents.getLast();
      frequentSamplingRowClosed(e.tableID, e.rowIndex);
    }
  }
};

// A threshold of 0 makes the row due at once, so frequent sampling is on while the row is open.
// With no row open, the earliest due time reads 0.
TEST_F(TelemetryHelperTest, ThresholdZeroIsDueAtOnceUntilTheRowCloses) {
  EXPECT_FALSE(isFrequentSampling());
  frequentSamplingRowCreated(32, 0, 0);
  EXPECT_TRUE(isFrequentSampling());
  frequentSamplingRowClosed(32, 0);
  EXPECT_FALSE(isFrequentSampling());
  EXPECT_EQ(getNearestUptimeToActivateFrequentSamplingNs(), 0);
}

// The earliest due time is the minimum over the open rows. Adding the 50000 threshold moves it
// earlier, and closing that row brings back the time of the 100000 row.
TEST_F(TelemetryHelperTest, EarliestDueTimeFollowsTheOpenRows) {
  frequentSamplingRowCreated(32, 1, 100000);
  const int64_t due100 = getNearestUptimeToActivateFrequentSamplingNs();
  frequentSamplingRowCreated(33, 2, 50000);
  const int64_t due50 = getNearestUptimeToActivateFrequentSamplingNs();
  EXPECT_LT(due50, due100);
  EXPECT_FALSE(isFrequentSampling());
  frequentSamplingRowClosed(33, 2);
  EXPECT_EQ(getNearestUptimeToActivateFrequentSamplingNs(), due100);
  frequentSamplingRowClosed(32, 1);
  EXPECT_TRUE(ourLastingEvents.empty());
  EXPECT_FALSE(isFrequentSampling());
}

// A negative threshold adds no entry. Closing such a row removes nothing, and the due time it
// recomputes is that of the remaining 100000 row.
TEST_F(TelemetryHelperTest, NegativeThresholdRegistersNothingAndItsCloseOnlyRecomputes) {
  frequentSamplingRowCreated(32, 1, 100000);
  const int64_t due = getNearestUptimeToActivateFrequentSamplingNs();
  frequentSamplingRowCreated(32, 2, -1);
  EXPECT_EQ(ourLastingEvents.size(), 1);
  frequentSamplingRowClosed(32, 2);
  EXPECT_EQ(ourLastingEvents.size(), 1);
  EXPECT_EQ(getNearestUptimeToActivateFrequentSamplingNs(), due);
}

// The same (table, row) pair is registered twice. Each close removes one entry, so the threshold-0
// entry stays due until the second close.
TEST_F(TelemetryHelperTest, RowRegisteredTwiceStaysDueUntilBothCloses) {
  frequentSamplingRowCreated(40, 7, 0);
  frequentSamplingRowCreated(40, 7, 100000);
  frequentSamplingRowClosed(40, 7);  // the later registration goes
  EXPECT_TRUE(isFrequentSampling()) << "the remaining entry is still open and due";
  frequentSamplingRowClosed(40, 7);
  EXPECT_FALSE(isFrequentSampling());
}

}  // namespace
