#ifndef CVP_ENGINES_RUNNINGSAMPLES_H
#define CVP_ENGINES_RUNNINGSAMPLES_H

// The frames where a thread's samples found it running, each with the
// weight of the samples there: CPU that no sample placed is booked over
// them in proportion to those weights (book), where the samples found the
// thread running, instead of on a frame that may not have run it.
//
// A sample's weight is the CPU it closed: the thread's CPU since its sample
// before (with what was carried into it), or, for a young thread's look,
// the look's share of the CPU of the thread's youth (YoungThreads::
// endYouth). A sample stands for the CPU it closed, so a young thread's
// looks every 2 ms, each closing little, do not outweigh a pass every 20 ms
// tenfold. The samples' frames are random draws from where
// the thread spent its CPU (a sample finds the thread running in a method
// as often as the method runs), so the CPU of a stretch that no sample
// placed is, on average, spread as the thread's CPU was: booked in
// proportion to the weights, each frame's expected share equals the share
// of the thread's CPU that frame ran, whether the stretch came first, last
// or in the middle of the thread's life.
//
// The frames are kept by sample, merged by frame, in a fixed room: a new
// frame that finds the room full is merged with the lightest entry, which
// then keeps one of the two frames, each with the odds of its weight, and
// the sum of both weights. The frame a merged entry books to is then the
// right one in proportion to its weight on average, so the expected share
// of every frame stays what it was; only the spread grows, and only for
// threads found running in more frames than there is room.
//
// Under ourLock (the sampler's thread, and the thread start and end
// handlers): the merges draw from one random state that ourLock guards.

#include <cstdint>

class ThreadInfo;

class RunningSamples {
 public:
  static constexpr int kRoom = 8;

  RunningSamples() { clear(); }

  // One sample found the thread running at frame (above 0), standing for
  // weightNs of its CPU.
  void add(int frame, int64_t weightNs);
  void clear();
  bool empty() const { return myCount == 0; }
  int count() const { return myCount; }
  int frame(int i) const { return myFrames[i]; }
  int64_t weight(int i) const { return myWeightsNs[i]; }

  // Books cpuNs to the frames on the rows of rows, in proportion to their
  // weights, the shares adding up to cpuNs (no wall time: the stretch is
  // not one whose samples are all here).
  void book(ThreadInfo* rows, int64_t cpuNs) const;

  // The merges' random state, for tests that script them.
  static void seed(uint64_t state);

 private:
  int myCount;
  int myFrames[kRoom];
  int64_t myWeightsNs[kRoom];
};

#endif
