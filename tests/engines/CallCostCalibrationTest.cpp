// The calibration's estimate of one traced call: the fastest traced round
// less the fastest plain one, on made-up rounds with a fixed clock, and on
// rounds of real work timed by the agent's own clock, which must resolve a
// round (the Windows build runs this under wine, where the thread CPU clock
// moves in scheduler ticks longer than a round).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engines/CallCostCalibration.h"
#include "foundation/PlatformServices.h"

namespace {

int64_t ourFakeNs = 0;
int64_t fakeClock() { return ourFakeNs; }

// Rounds that take the listed times in turn (the lists repeat), and fail at
// round number failAt (-1: never).
class ScriptedRounds : public CallCostCalibration::Rounds {
 public:
  ScriptedRounds(std::vector<int64_t> traced, std::vector<int64_t> plain, int failAt = -1)
      : myTraced(traced), myPlain(plain), myFailAt(failAt) {}
  bool traced(int) override { return take(myTraced, myTracedDone); }
  bool plain(int) override { return take(myPlain, myPlainDone); }

 private:
  bool take(const std::vector<int64_t>& times, size_t& done) {
    if (myRounds++ == myFailAt) return false;
    ourFakeNs += times[done++ % times.size()];
    return true;
  }
  std::vector<int64_t> myTraced, myPlain;
  size_t myTracedDone = 0, myPlainDone = 0;
  int myRounds = 0;
  int myFailAt;
};

TEST(CallCostCalibrationTest, FastestTracedRoundLessFastestPlainRoundPerCall) {
  const CallCostCalibration::Settings settings{10, 3, fakeClock};
  struct Case {
    const char* what;
    std::vector<int64_t> traced, plain;
    int failAt;
    int64_t cost;
  } cases[] = {
      {"the fastest of each kind", {900, 700, 800}, {300, 200, 250}, -1, 50},
      {"not the fastest of their differences", {700, 400, 950}, {50, 300, 100}, -1, 35},
      {"traced rounds no dearer than plain ones", {100}, {100}, -1, 0},
      {"traced rounds cheaper", {90}, {100}, -1, 0},
      {"a round fails", {900}, {100}, 4, 0},
  };
  for (const Case& c : cases) {
    ScriptedRounds rounds(c.traced, c.plain, c.failAt);
    EXPECT_EQ(CallCostCalibration::measure(rounds, settings), c.cost) << c.what;
  }
}

uint64_t ourSink = 1;

// Arithmetic the compiler can neither fold nor drop.
void work(int units) {
  uint64_t x = ourSink;
  for (int i = 0; i < units; i++) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    __asm__ __volatile__("" : "+r"(x));
  }
  ourSink = x;
}

constexpr int kPlainUnits = 20;
constexpr int kExtraUnits = 400;

// Each traced call costs kExtraUnits more than a plain one.
class WorkRounds : public CallCostCalibration::Rounds {
 public:
  bool traced(int calls) override {
    for (int i = 0; i < calls; i++) work(kPlainUnits + kExtraUnits);
    return true;
  }
  bool plain(int calls) override {
    for (int i = 0; i < calls; i++) work(kPlainUnits);
    return true;
  }
};

TEST(CallCostCalibrationTest, RealRoundsOnTheAgentsClockComeOutAtTheirExtraCost) {
  // The extra cost by itself, the same way: the fastest of many short runs.
  int64_t fastest = INT64_MAX;
  for (int r = 0; r < 400; r++) {
    const int64_t start = getTimeNs();
    work(kExtraUnits * 50);
    const int64_t elapsed = getTimeNs() - start;
    if (elapsed < fastest) fastest = elapsed;
  }
  const double extraNs = fastest / 50.0;
  ASSERT_GT(extraNs, 0.0);

  WorkRounds rounds;
  const int64_t cost = CallCostCalibration::measure(rounds);
  std::printf("calibrated %lld ns per call for an extra %.1f ns\n", static_cast<long long>(cost), extraNs);
  EXPECT_GT(cost, 0) << "the clock must resolve a round";
  EXPECT_GT(cost, extraNs * 0.5) << "extra " << extraNs << " ns per call";
  EXPECT_LT(cost, extraNs * 2.0) << "extra " << extraNs << " ns per call";
}

}  // namespace
