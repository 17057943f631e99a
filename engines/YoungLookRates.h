#ifndef CVP_ENGINES_YOUNGLOOKRATES_H
#define CVP_ENGINES_YOUNGLOOKRATES_H

// How densely the young threads' looks (YoungThreads.h) fall on their CPU,
// by the CPU a thread has used since its youth began (its age): the looks
// taken at each age against the CPU the young threads spent at that age,
// over all youths so far. A look at an age stands for the CPU per look at
// that age (standsForNs): exposure / looks.
//
// Why by age: the sampler looks on its own ticks, and a thread's ticks are
// tied to its start (a thread that waited for ourLock in its start handler
// starts right after a tick lets it go), so the looks fall at some ages
// more often than at others: at the first tick after the start, hardly
// ever before it, and, on a busy machine, a look decided on a clock
// reading is taken up to milliseconds later, often after a short thread's
// end. A phase of a thread that sits at an age the looks favour got more
// than its share, whichever rule then shared the thread's CPU among its
// looks. Weighted so, a look stands for more where looks are rare: for any
// stretch of ages P, the expected sum of the weights of the looks in P is
// the CPU spent in P (each age contributes looks at the rate looks/exposure
// times the weight exposure/looks), whatever the ticks' timing, as long as
// it does not depend on what the thread runs. A thread's looks are then
// shared out in proportion to these weights (YoungThreads::endYouth).
//
// The ages are kept in steps of the schedule's mean spacing, up to the
// longest youth. Narrower steps see the sampler's ticks: the looks come
// only on its polls, about a millisecond apart and locked to a thread's
// start, so on an idle machine their ages fall on a lattice, and a narrow
// step between two ticks holds no look at all; the CPU spent at such ages
// has no look to stand for it, and went to the thread's other looks (a job
// of 2 ms of render, then 6 ms of parse, alone on a CPU: parse:render
// 1.5-2.4 times its truth with steps of a quarter millisecond). A step as
// wide as the spacing holds looks at every age a youth reaches, and the
// weights still follow what changes over a youth: the first looks' delay,
// the looks lost at the end. Each step starts with one look per kPriorNs
// of CPU, so that the first youths are shared as by a plain schedule; the
// counts are halved together once they grow large, so that the rates
// follow a program whose threads change.
//
// Under ourLock (the sampler's thread and the thread end handler).

#include <cstdint>

#include "engines/YoungThreads.h"

class YoungLookRates {
 public:
  static constexpr int64_t kBinNs = YoungThreads::kSpacingNs;
  static constexpr int kBins = static_cast<int>(YoungThreads::kMaxYouthNs / kBinNs);
  static constexpr int64_t kPriorNs = YoungThreads::kSpacingNs;

  // The bin of a look at ageNs of the thread's CPU since its youth began.
  static int binOf(int64_t ageNs);
  // A youth ended: the bins of its looks that found the thread running (a
  // look that found it elsewhere sampled none of its CPU: most often one
  // taken after the thread's end, decided while it ran its last phase),
  // and the CPU the thread used in it.
  static void addYouth(const uint8_t* bins, int count, int64_t usedNs);
  // The CPU a look in this bin stands for.
  static double standsForNs(int bin);
  // Back to the prior, for tests.
  static void reset();
};

#endif
