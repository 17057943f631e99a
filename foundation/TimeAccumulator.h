#ifndef CVP_FOUNDATION_TIMEACCUMULATOR_H
#define CVP_FOUNDATION_TIMEACCUMULATOR_H

// The arithmetic behind getTimeNs, apart from the clock so that its rules can
// be checked with made-up readings: the first reading gives 0; every later
// reading advances the total by (raw - last) clamped to 1 ns .. 60 s.
//
// Thread contract: any number of threads call advance() at once. The pair
// (last reading, total) must change together, so it sits behind a spin flag
// held for a handful of instructions; the clock itself is read outside. A
// reading older than the newest one seen (a thread that read the clock and was
// overtaken) counts as a 1 ns step and does not move the last reading back,
// so no interval is counted twice and no caller ever sees time go backwards.

#include <sched.h>

#include <atomic>
#include <cstdint>

class TimeAccumulator {
 public:
  static const int64_t MAX_STEP_NS = 60LL * 1000 * 1000 * 1000;

  constexpr TimeAccumulator() : myBusy(false), myLastRaw(0), myTotal(0) {}

  int64_t advance(int64_t raw) {
    acquire();
    if (myLastRaw != 0) {
      int64_t delta = raw - myLastRaw;
      if (delta < 1) {
        delta = 1;
      } else if (delta > MAX_STEP_NS) {
        delta = MAX_STEP_NS;
      }
      myTotal += delta;
    }
    if (raw > myLastRaw) {
      myLastRaw = raw;
    }
    int64_t result = myTotal;
    myBusy.store(false, std::memory_order_release);
    return result;
  }

 private:
  void acquire() {
    int spins = 0;
    while (myBusy.exchange(true, std::memory_order_acquire)) {
      // The holder may have been preempted inside its few instructions;
      // give the CPU away instead of burning a whole time slice.
      if (++spins >= 64) {
        sched_yield();
        spins = 0;
      } else {
        __builtin_ia32_pause();
      }
    }
  }

  std::atomic<bool> myBusy;
  int64_t myLastRaw;
  int64_t myTotal;
};

#endif
