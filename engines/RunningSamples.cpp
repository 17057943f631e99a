#include "engines/RunningSamples.h"

#include "engines/RowBooking.h"
#include "engines/SamplerRandom.h"

namespace {

// The merges' draws; ourLock guards them.
SamplerRandom ourMergeRandom(0x9E3779B97F4A7C15ULL);

// True with the odds part / whole (0 < part <= whole).
bool drawn(int64_t part, int64_t whole) {
  return ourMergeRandom.uniform() * static_cast<double>(whole) < static_cast<double>(part);
}

}  // namespace

void RunningSamples::seed(uint64_t state) { ourMergeRandom.seed(state); }

void RunningSamples::clear() { myCount = 0; }

void RunningSamples::add(int frame, int64_t weightNs) {
  if (frame <= 0 || weightNs <= 0) {
    return;
  }
  for (int i = 0; i < myCount; i++) {
    if (myFrames[i] == frame) {
      myWeightsNs[i] += weightNs;
      return;
    }
  }
  if (myCount < kRoom) {
    myFrames[myCount] = frame;
    myWeightsNs[myCount] = weightNs;
    myCount++;
    return;
  }
  int lightest = 0;
  for (int i = 1; i < myCount; i++) {
    if (myWeightsNs[i] < myWeightsNs[lightest]) {
      lightest = i;
    }
  }
  // The merged entry books its whole weight to the new frame with the odds
  // weightNs / merged: on average weightNs to it and the old weight to the
  // old frame, as the two entries apart would.
  const int64_t merged = myWeightsNs[lightest] + weightNs;
  if (drawn(weightNs, merged)) {
    myFrames[lightest] = frame;
  }
  myWeightsNs[lightest] = merged;
}

void RunningSamples::book(ThreadInfo* rows, int64_t cpuNs) const {
  int64_t totalNs = 0;
  for (int i = 0; i < myCount; i++) {
    totalNs += myWeightsNs[i];
  }
  if (totalNs <= 0 || cpuNs <= 0) {
    return;
  }
  // Each share rounded down, the last entry taking what is left, so that
  // the shares add up to cpuNs exactly.
  int64_t leftNs = cpuNs;
  for (int i = 0; i < myCount; i++) {
    const int64_t shareNs =
        i == myCount - 1 ? leftNs
                         : static_cast<int64_t>(static_cast<double>(cpuNs) * static_cast<double>(myWeightsNs[i]) /
                                                static_cast<double>(totalNs));
    leftNs -= shareNs;
    bookCPU(rows, myFrames[i], 0, shareNs);
  }
}
