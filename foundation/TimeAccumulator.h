#ifndef CVP_FOUNDATION_TIMEACCUMULATOR_H
#define CVP_FOUNDATION_TIMEACCUMULATOR_H

// The arithmetic behind getTimeNs, apart from the clock: the raw source is a
// function handed in, so that tests can drive it with made-up readings (a
// "sleep" of minutes in no time at all). The first reading gives 0; every
// later one advances the total by raw - last, however large: the source is
// monotonic, so a big step is real idle time (an application that slept for
// minutes), never a wall-clock jump, and must not be cut short.
//
// Thread contract: any number of threads call now() at once. The pair
// (last reading, total) must change together, so it sits behind a spin flag
// held for a handful of instructions; the source itself is read outside. A
// reading older than the newest one seen (a thread that read the source and
// was overtaken) counts as a 1 ns step and does not move the last reading
// back, so no interval is counted twice and no caller ever sees time go
// backwards or stand still. A failed reading (negative) counts the same way.
//
// The constructor is constexpr so that the process-wide accumulator is ready
// before any static initialiser (the uptime provider's) calls getTimeNs.

#include <sched.h>

#include <atomic>
#include <cstdint>

class TimeAccumulator {
 public:
  // A monotonic reading in ns, or a negative value when there is none.
  typedef int64_t (*RawSource)();

  constexpr explicit TimeAccumulator(RawSource source)
      : mySource(source), myBusy(false), myStarted(false), myLastRaw(0), myTotal(0) {}

  int64_t now() {
    const int64_t raw = mySource();
    acquire();
    if (!myStarted) {
      // A failed first reading leaves nothing to measure from: the clock
      // starts at the first reading that worked.
      if (raw >= 0) {
        myStarted = true;
        myLastRaw = raw;
      }
    } else if (raw > myLastRaw) {
      myTotal += raw - myLastRaw;
      myLastRaw = raw;
    } else {
      myTotal += 1;
    }
    const int64_t result = myTotal;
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

  const RawSource mySource;
  std::atomic<bool> myBusy;
  bool myStarted;
  int64_t myLastRaw;
  int64_t myTotal;
};

#endif
