#ifndef CVP_ENGINES_CALLCOSTCALIBRATION_H
#define CVP_ENGINES_CALLCOSTCALIBRATION_H

// The cost of one traced call, which CPU tracing takes off every call per
// traced call made inside it (ourCalibration). It is measured once per
// process, before tracing first starts, on the thread "CVPAgent-Calibration"
// while only that thread is traced: rounds of calls to an instrumented
// method against the same rounds to an uninstrumented twin.
//
// How it stays the same from run to run on a busy machine: the rounds are
// short (a fraction of a scheduler time slice) and many, traced and plain
// rounds alternate, and the cost is the fastest traced round less the
// fastest plain one. A round that ran undisturbed is the fastest there is,
// and among a few hundred short ones there is one: whatever else the machine
// does only slows rounds down, and is left out. Such a round's wall time is
// its CPU time, so the rounds are timed on the agent's monotonic clock
// (getTimeNs), which resolves a round on every platform; the thread CPU
// clocks do not everywhere (Windows counts them in scheduler ticks of
// 10-16 ms, longer than a round).
//
// The fastest round is the cheapest a traced call ever is (a small tree, its
// rows in the cache): calls in a large application cost somewhat more, and
// the difference stays in their times.
//
// Threads: runs on the calling thread, without ourLock (the rounds' traced
// calls take it).

#include <cstdint>

class CallCostCalibration {
 public:
  // One round of calls: of the traced method, or of its uninstrumented twin.
  // False when the round could not run (the measurement stops there).
  class Rounds {
   public:
    virtual ~Rounds() = default;
    virtual bool traced(int calls) = 0;
    virtual bool plain(int calls) = 0;
  };

  struct Settings {
    int callsPerRound;
    // Pairs of a traced and a plain round. The first ones run before the
    // JIT has compiled the rounds; they are slower and so never the fastest.
    int pairs;
    int64_t (*clockNs)();
  };

  // 600 pairs of rounds of 50 calls (a round takes 15 to 250 us on this
  // project's machines): 30,000 traced calls in all.
  static Settings defaultSettings();

  // The cost of one traced call in ns: the fastest traced round less the
  // fastest plain one, per call; 0 when a round failed or the traced calls
  // came out no dearer.
  static int64_t measure(Rounds& rounds, const Settings& settings = defaultSettings());
};

#endif
