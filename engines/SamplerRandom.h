#ifndef CVP_ENGINES_SAMPLERRANDOM_H
#define CVP_ENGINES_SAMPLERRANDOM_H

// The sampler's random draws (xorshift64): a few instructions, no lock of
// its own and no allocation, on its hot paths. Each user keeps its own
// state, guarded as that user's other state is (ourLock, mostly); a test
// that scripts the draws seeds it.

#include <cstdint>

class SamplerRandom {
 public:
  explicit SamplerRandom(uint64_t seed) { this->seed(seed); }

  // Any non-zero state works; 0 takes a fixed one.
  void seed(uint64_t seed) { myState = seed != 0 ? seed : 0x9E3779B97F4A7C15ULL; }

  uint64_t next() {
    uint64_t x = myState;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    myState = x;
    return x;
  }

  // Even in [0, 1), from the top 53 bits.
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

 private:
  uint64_t myState;
};

#endif
