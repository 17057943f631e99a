/*
 * Times traced and plain rounds in alternation on the settings' clock and returns the per-call gap
 * between the fastest round of each kind, or 0 when a round fails, either kind never ran, or
 * traced rounds are no slower.
 */
#include "engines/CallCostCalibration.h"

#include <limits>

#include "foundation/PlatformServices.h"

CallCostCalibration::Settings CallCostCalibration::defaultSettings() {
  return Settings{50, 600, getTimeNs};
}

int64_t CallCostCalibration::measure(Rounds& rounds, const Settings& settings) {
  const int64_t kNone = std::numeric_limits<int64_t>::max();
  int64_t fastestTraced = kNone;
  int64_t fastestPlain = kNone;
  for (int pair = 0; pair < settings.pairs; pair++) {
    // Each kind goes first in every other pair, so that neither always
    // runs right after the other's work.
    for (int k = 0; k < 2; k++) {
      // Pair 0 runs traced then plain, pair 1 plain then traced, and so on.
      const bool traced = (pair + k) % 2 == 0;
      const int64_t start = settings.clockNs();
      if (!(traced ? rounds.traced(settings.callsPerRound) : rounds.plain(settings.callsPerRound))) {
        return 0;
      }
      const int64_t elapsed = settings.clockNs() - start;
      int64_t& fastest = traced ? fastestTraced : fastestPlain;
      if (elapsed < fastest) {
        fastest = elapsed;
      }
    }
  }
  // kNone survives only when pairs is zero or negative.
  if (fastestTraced == kNone || fastestPlain == kNone || fastestTraced <= fastestPlain) {
    return 0;
  }
  // For example, fastest traced 8000 ns, fastest plain 3000 ns, 50 calls per round: (8000 - 3000)
  // / 50 = 100 ns, with integer division truncating.
  return (fastestTraced - fastestPlain) / settings.callsPerRound;
}
