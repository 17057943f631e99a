#include "engines/YoungLookRates.h"

#include <algorithm>

namespace {

// Bin kBins holds every age from kBins * kBinNs on. Under ourLock.
constexpr int kAllBins = YoungLookRates::kBins + 1;
// Past this many looks in all, every count is halved: the ratios stay, the
// past weighs less.
constexpr double kHalveAtLooks = 1 << 20;

double ourLooks[kAllBins];
double ourExposureNs[kAllBins];
double ourAllLooks = 0;

struct Prior {
  Prior() { YoungLookRates::reset(); }
} ourPrior;

// Each bin's prior covers one bin's width of CPU, the last one's too
// (which holds every later age).
constexpr double kPriorExposureNs = static_cast<double>(YoungLookRates::kBinNs);

}  // namespace

void YoungLookRates::reset() {
  ourAllLooks = 0;
  for (int b = 0; b < kAllBins; b++) {
    // One look per kPriorNs of CPU.
    ourExposureNs[b] = kPriorExposureNs;
    ourLooks[b] = kPriorExposureNs / static_cast<double>(kPriorNs);
    ourAllLooks += ourLooks[b];
  }
}

int YoungLookRates::binOf(int64_t ageNs) {
  return ageNs <= 0 ? 0 : static_cast<int>(std::min<int64_t>(ageNs / kBinNs, kBins));
}

void YoungLookRates::addYouth(const uint8_t* bins, int count, int64_t usedNs) {
  for (int i = 0; i < count; i++) {
    ourLooks[bins[i]] += 1;
  }
  ourAllLooks += count;
  int64_t leftNs = std::max<int64_t>(usedNs, 0);
  for (int b = 0; b < kBins && leftNs > 0; b++) {
    const int64_t inBinNs = std::min<int64_t>(leftNs, kBinNs);
    ourExposureNs[b] += static_cast<double>(inBinNs);
    leftNs -= inBinNs;
  }
  ourExposureNs[kBins] += static_cast<double>(leftNs);
  if (ourAllLooks > kHalveAtLooks) {
    ourAllLooks /= 2;
    for (int b = 0; b < kAllBins; b++) {
      ourLooks[b] /= 2;
      ourExposureNs[b] /= 2;
    }
  }
}

double YoungLookRates::standsForNs(int bin) { return ourExposureNs[bin] / ourLooks[bin]; }
