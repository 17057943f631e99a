#include "engines/DeadObjectSweeps.h"

#include <algorithm>
#include <chrono>

#include "engines/ClassLoadingProbe.h"
#include "engines/ObjectEnumerator.h"
#include "foundation/AgentThreadPacing.h"
#include "foundation/DebugSwitches.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest a turn sweeps allocation rows: a tenth of the 20 ms sampling
// period. One ask covers this many rows between two looks at the clock.
constexpr Clock::duration kStepBudget = std::chrono::milliseconds(2);
constexpr int kRowsPerAsk = 1024;
constexpr int64_t kRoundGapNs = 1000000000;
constexpr int kQuietFactor = 20;

// One kind of sweep's rounds: when the next may begin, and what the one in
// progress has cost so far. The cost is the sampler thread's CPU time, not
// the wall time, which counts the waits of its JNI calls for the
// collections' safepoints (beside a System.gc() loop a round of 200,000
// rows took seconds of wall time, and the rounds after it waited a minute).
struct Pace {
  const char* what;
  Clock::time_point nextRound{};
  bool inRound = false;
  Clock::time_point roundStart{};
  int64_t cpuNs = 0;
  int64_t looked = 0;
  int64_t givenBack = 0;
  int steps = 0;

  explicit Pace(const char* name) : what(name) {}

  bool due(Clock::time_point now) const { return inRound || now >= nextRound; }

  void begin(Clock::time_point now) {
    if (!inRound) {
      inRound = true;
      roundStart = now;
      cpuNs = looked = givenBack = 0;
      steps = 0;
    }
  }

  void roundEnded(Clock::time_point now) {
    if (inRound && DebugSwitches::isDebug("sweeps")) {
      const int64_t wallUs = std::chrono::duration_cast<std::chrono::microseconds>(now - roundStart).count();
      Logger::message(KString("sweep of ") + what + ": " + KString(looked) + " looked at, " + KString(givenBack) +
                          " freed, in " + KString(steps) + " steps, " + KString(cpuNs / 1000) + " us CPU, " +
                          KString(wallUs) + " us wall",
                      nullptr);
    }
    nextRound = now + std::chrono::nanoseconds(std::max(kRoundGapNs, cpuNs * kQuietFactor));
    inRound = false;
  }
};

Pace ourRowsPace("allocation rows");
Pace ourClassesPace("classes");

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
  ourRowsPace.begin(start);
  const int64_t cpuStartNs = getCurrentThreadCPUTimeNs();
  Clock::time_point now = start;
  bool roundDone = false;
  while (!roundDone && now - start < kStepBudget && !agentThreadsStopping()) {
    const ObjectEnumerator::SweepStep step = pool->sweep(jni, kRowsPerAsk);
    ourRowsPace.looked += step.looked;
    ourRowsPace.givenBack += step.givenBack;
    roundDone = step.roundDone;
    now = Clock::now();
  }
  ourRowsPace.cpuNs += getCurrentThreadCPUTimeNs() - cpuStartNs;
  ourRowsPace.steps++;
  if (roundDone) {
    ourRowsPace.roundEnded(now);
  }
}

void sweepClasses(JNIEnv* jni) {
  const Clock::time_point start = Clock::now();
  if (!ourClassesPace.due(start)) {
    return;
  }
  ourClassesPace.begin(start);
  const int64_t cpuStartNs = getCurrentThreadCPUTimeNs();
  const int watched = ClassLoadingProbe::getWatchedCount();
  ClassLoadingProbe::noticeUnloadedClasses(jni);
  ourClassesPace.cpuNs = getCurrentThreadCPUTimeNs() - cpuStartNs;
  ourClassesPace.looked = watched;
  ourClassesPace.givenBack = watched - ClassLoadingProbe::getWatchedCount();
  ourClassesPace.steps = 1;
  ourClassesPace.roundEnded(Clock::now());
}

}  // namespace

void DeadObjectSweeps::onSamplerTurn(JNIEnv* jni) {
  // Once the VM dies nothing reads what a sweep finds (the exit snapshot
  // looks for unloaded classes itself), and a sweep begun then would only
  // keep this thread in native code while the VM exits.
  if (agentThreadsStopping()) {
    return;
  }
  sweepAllocationRows(jni);
  if (agentThreadsStopping()) {
    return;
  }
  sweepClasses(jni);
  ClassLoadingProbe::flushPendingUnloads();
}
