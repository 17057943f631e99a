// A carrier's carrying stretches, as the mount and unmount events count them
// on the carrier's own thread and the sampler reads them.

#include <cstdint>

#include "engines/MountedVirtualThreads.h"
#include "tests/support/EngineTestSupport.h"

namespace {

class MountedVirtualThreadsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    myCarrier = new ThreadInfo("carrier", "CarrierThreads", 7);
    myCarrier->onThreadStart();
  }

  void TearDown() override {
    myCarrier->onThreadEnd();
    delete myCarrier;
    EngineTest::TearDown();
  }

  ThreadInfo* myCarrier = nullptr;
};

TEST_F(MountedVirtualThreadsTest, StretchesCountFromMountToUnmountAndTheOpenOneUpToTheReading) {
  struct Step {
    bool start;
    int64_t cpuNs;
    int64_t readAtNs;
    int64_t expected;
  };
  const Step steps[] = {
      {false, 50, 60, 0},     // an unmount without a mount: nothing
      {true, 100, 130, 30},   // open: counted up to the reading
      {true, 110, 130, 20},   // a mount while open restarts the stretch
      {false, 150, 500, 40},  // closed: the reading's clock no longer counts
      {true, 600, 590, 40},   // a reading older than the mount: none of it
      {false, 610, 700, 50},
      {false, 900, 1000, 50},  // a second unmount: nothing more
      {true, -1, 2000, 50},    // a mount whose clock could not be read: no stretch
  };
  for (const Step& step : steps) {
    if (step.start) {
      MountedVirtualThreads::carryingStarts(myCarrier, step.cpuNs);
    } else {
      MountedVirtualThreads::carryingEnds(myCarrier, step.cpuNs);
    }
    EXPECT_EQ(MountedVirtualThreads::carryingCPUNs(*myCarrier, step.readAtNs), step.expected)
        << (step.start ? "start " : "end ") << step.cpuNs;
  }
}

}  // namespace
