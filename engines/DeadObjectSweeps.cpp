#include "engines/DeadObjectSweeps.h"

#include <algorithm>

#include "engines/ClassLoadingProbe.h"
#include "engines/CollectionCount.h"
#include "engines/ObjectEnumerator.h"
#include "engines/WeakWatchList.h"
#include "foundation/AgentThreadPacing.h"
#include "foundation/DebugSwitches.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;

// How long a turn asks about objects, by kind: the young objects first,
// which must keep up with what the program records, then a step of each
// paced round. A young object costs about 120 ns (the question, the row
// given back and the reference deleted; 450 ns under -Xcheck:jni): 4 ms a
// turn are some 30,000 objects. A turn that leaves young objects waiting
// doubles the next one's time, up to 16 ms, and the idle poll comes after
// 1 ms instead of 100 (DeadObjectSweeps.h): the asks then take what it
// takes to keep up, which is less than what recording the objects took.
constexpr int64_t kYoungBudgetNs = 4 * kNsPerMs;
constexpr int64_t kYoungBudgetMostNs = 16 * kNsPerMs;
constexpr int64_t kRoundStepBudgetNs = 2 * kNsPerMs;
constexpr int kPerAsk = 1024;

// A round begins at the soonest this long after the last ended, and no
// sooner than twenty times the CPU time the last took.
constexpr int64_t kRoundGapNs = 1000 * kNsPerMs;
constexpr int kQuietFactor = 20;

// One paced round: when the next may begin, and what the one in progress
// has cost so far. The cost is the sampler thread's CPU time, not the wall
// time, which counts the waits of its JNI calls for the collections'
// safepoints. A round begins only after a collection that ended since the
// last began: nothing is freed, and no class unloads, but in a collection.
struct Pace {
  const char* what;
  int64_t nextRoundNs = 0;
  bool inRound = false;
  int64_t roundStartNs = 0;
  int64_t collectionsAtStart = -1;
  int64_t cpuNs = 0;
  int64_t looked = 0;
  int64_t givenBack = 0;
  int steps = 0;

  explicit Pace(const char* name) : what(name) {}

  bool due(int64_t nowNs) const {
    if (inRound) return true;
    if (nowNs < nextRoundNs) return false;
    return !CollectionCount::isReported() || CollectionCount::ended() != collectionsAtStart;
  }

  void begin(int64_t nowNs) {
    if (!inRound) {
      inRound = true;
      roundStartNs = nowNs;
      collectionsAtStart = CollectionCount::ended();
      cpuNs = looked = givenBack = 0;
      steps = 0;
    }
  }

  void roundEnded(int64_t nowNs) {
    if (inRound && DebugSwitches::isDebug("sweeps")) {
      Logger::message(KString("sweep of ") + what + ": " + KString(looked) + " looked at, " + KString(givenBack) +
                          " freed, in " + KString(steps) + " steps, " + KString(cpuNs / 1000) + " us CPU, " +
                          KString((nowNs - roundStartNs) / 1000) + " us wall",
                      nullptr);
    }
    nextRoundNs = nowNs + std::max(kRoundGapNs, cpuNs * kQuietFactor);
    inRound = false;
  }
};

Pace ourSurvivorsPace("surviving allocation rows");
Pace ourClassesPace("classes");

// The young objects' asks, logged under debug=sweeps once a second at most.
struct YoungTally {
  int64_t budgetNs = kYoungBudgetNs;
  int64_t looked = 0;
  int64_t givenBack = 0;
  int64_t cpuNs = 0;
  int64_t loggedNs = 0;
} ourYoung;

WeakWatchList::Until budget(int64_t fromNs, int64_t ns) {
  WeakWatchList::Until until;
  until.deadlineNs = fromNs + ns;
  until.agentThreadsStop = true;
  return until;
}

void sweepYoung(JNIEnv* jni, ObjectEnumerator* pool, int64_t nowNs) {
  // A turn without a collection since the last has nothing to ask: no
  // object is freed but in a collection.
  const int64_t seen = CollectionCount::ended();
  if (!pool->hasYoungDue()) {
    return;
  }
  const int64_t cpuStartNs = getCurrentThreadCPUTimeNs();
  const WeakWatchList::Until until = budget(nowNs, ourYoung.budgetNs);
  // One step at least, which asks about one object at least
  // (WeakWatchList::whichFreed): a turn whose time ran out before it began
  // (the thread waited for a CPU) still moves on.
  bool done = false;
  do {
    const ObjectEnumerator::SweepStep step = pool->sweepYoung(jni, kPerAsk, until);
    ourYoung.looked += step.looked;
    ourYoung.givenBack += step.freed;
    done = step.roundDone || step.looked == 0;
  } while (!done && !until.reached());
  ourYoung.budgetNs = done ? kYoungBudgetNs : std::min(2 * ourYoung.budgetNs, kYoungBudgetMostNs);
  ourYoung.cpuNs += getCurrentThreadCPUTimeNs() - cpuStartNs;
  if (DebugSwitches::isDebug("sweeps") && ourYoung.looked > 0 && nowNs - ourYoung.loggedNs >= 1000 * kNsPerMs) {
    Logger::message(KString("sweep of young allocation rows: ") + KString(ourYoung.looked) + " looked at, " +
                        KString(ourYoung.givenBack) + " freed, " + KString(ourYoung.cpuNs / 1000) + " us CPU, " +
                        KString((int64_t)pool->getLiveCount()) + " live, " +
                        KString((int64_t)pool->getSurvivorCount()) + " surviving, after " + KString(seen) +
                        " collections",
                    nullptr);
    ourYoung.looked = ourYoung.givenBack = ourYoung.cpuNs = 0;
    ourYoung.loggedNs = nowNs;
  }
}

// Steps of a paced round for up to the round step's time; step(until) does
// one ask.
template <typename Step>
void sweepRound(Pace& pace, int64_t nowNs, Step step) {
  if (!pace.due(nowNs)) {
    return;
  }
  pace.begin(nowNs);
  const int64_t cpuStartNs = getCurrentThreadCPUTimeNs();
  const WeakWatchList::Until until = budget(nowNs, kRoundStepBudgetNs);
  WeakWatchList::Step done;
  bool idle = false;
  do {  // one step at least, as for the young objects
    done = step(until);
    pace.looked += done.looked;
    pace.givenBack += done.freed;
    idle = done.looked == 0 && !done.roundDone;  // another sweep holds the turn
  } while (!done.roundDone && !idle && !until.reached());
  pace.cpuNs += getCurrentThreadCPUTimeNs() - cpuStartNs;
  pace.steps++;
  if (done.roundDone) {
    pace.roundEnded(getTimeNs());
  }
}

}  // namespace

bool DeadObjectSweeps::hasBacklog() {
  ObjectEnumerator* pool = ourObjectEnumerator;
  return (pool != nullptr && pool->hasYoungDue()) || ourSurvivorsPace.inRound || ourClassesPace.inRound;
}

void DeadObjectSweeps::onSamplerTurn(JNIEnv* jni) {
  // Once the VM dies nothing reads what a sweep finds (the exit snapshot
  // looks for unloaded classes itself), and a sweep begun then would only
  // keep this thread in native code while the VM exits.
  if (agentThreadsStopping()) {
    return;
  }
  // First the count: a collection the VM did not report makes the objects
  // and classes it freed due now, not at the next one it reports.
  CollectionCount::onSamplerTurn(jni);
  ObjectEnumerator* pool = ourObjectEnumerator;
  const int64_t nowNs = getTimeNs();
  if (pool != nullptr) {
    sweepYoung(jni, pool, nowNs);
    if (!ourSurvivorsPace.inRound && pool->getSurvivorCount() == 0) {
      ourSurvivorsPace.nextRoundNs = nowNs + kRoundGapNs;  // nothing to look at: look again later
    }
    sweepRound(ourSurvivorsPace, getTimeNs(),
               [&](const WeakWatchList::Until& until) { return pool->sweepSurvivors(jni, kPerAsk, until); });
  }
  if (agentThreadsStopping()) {
    return;
  }
  sweepRound(ourClassesPace, getTimeNs(),
             [&](const WeakWatchList::Until& until) { return ClassLoadingProbe::sweepStep(jni, kPerAsk, until); });
  ClassLoadingProbe::flushPendingUnloads();
}
