#include "engines/DeadObjectSweeps.h"

#include <algorithm>
#include <chrono>

#include "engines/ClassLoadingProbe.h"
#include "engines/ObjectEnumerator.h"
#include "foundation/AgentThreadPacing.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest a turn sweeps allocation rows: a tenth of the 20 ms sampling
// period. One ask covers this many rows between two looks at the clock.
constexpr Clock::duration kStepBudget = std::chrono::milliseconds(2);
constexpr int kRowsPerAsk = 1024;
constexpr Clock::duration kRoundGap = std::chrono::seconds(1);
constexpr int kQuietFactor = 20;

// When the next round of one kind of sweep may begin, and what the one in
// progress has cost so far.
struct Pace {
  Clock::time_point nextRound{};
  Clock::duration busy{0};
  bool inRound = false;

  bool due(Clock::time_point now) const { return inRound || now >= nextRound; }
  void roundEnded(Clock::time_point now) {
    nextRound = now + std::max(kRoundGap, busy * kQuietFactor);
    busy = Clock::duration(0);
    inRound = false;
  }
};

Pace ourRowsPace;
Pace ourClassesPace;

void sweepAllocationRows(JNIEnv* jni) {
  ObjectEnumerator* pool = ourObjectEnumerator;
  const Clock::time_point start = Clock::now();
  if (pool == nullptr || !ourRowsPace.due(start)) {
    return;
  }
  if (!ourRowsPace.inRound && pool->getWatchedCount() == 0) {
    ourRowsPace.roundEnded(start);  // nothing to look at: look again later
    return;
  }
  ourRowsPace.inRound = true;
  Clock::time_point now = start;
  bool roundDone = false;
  while (!roundDone && now - start < kStepBudget && !agentThreadsStopping()) {
    roundDone = pool->sweep(jni, kRowsPerAsk).roundDone;
    now = Clock::now();
  }
  ourRowsPace.busy += now - start;
  if (roundDone) {
    ourRowsPace.roundEnded(now);
  }
}

void sweepClasses(JNIEnv* jni) {
  const Clock::time_point start = Clock::now();
  if (!ourClassesPace.due(start)) {
    return;
  }
  ClassLoadingProbe::noticeUnloadedClasses(jni);
  const Clock::time_point end = Clock::now();
  ourClassesPace.busy = end - start;
  ourClassesPace.roundEnded(end);
}

}  // namespace

void DeadObjectSweeps::onSamplerTurn(JNIEnv* jni) {
  sweepAllocationRows(jni);
  sweepClasses(jni);
  ClassLoadingProbe::flushPendingUnloads();
}
