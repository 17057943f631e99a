#ifndef CVP_ENGINES_CAPTUREDEPTH_H
#define CVP_ENGINES_CAPTUREDEPTH_H

// How many frames a sampling pass's capture asks for. During the capture's
// safepoint the VM sets aside room for that many frames for every thread,
// and the whole application stands still for as long as that takes: with 50
// threads, asking for 10000 frames holds it about twice as long as asking
// for 64. So the capture asks for what the deepest stack needs, doubling when
// a stack fills the room (that stack is cut; its thread is sampled at the
// next pass) and halving when the stacks used at most a quarter of it for
// kShrinkPasses passes.
//
// One instance, ourCaptureDepth, the sampler's; under ourLock, but for
// frames(), which only the sampler's thread changes and reads before it
// takes the lock.

#include "engines/CPUSampler.h"

class CaptureDepth {
 public:
  static constexpr int kShrinkPasses = 500;

  int frames() const { return myFrames; }

  // Whether the capture may have cut a stack it returned with frameCount
  // frames (it filled the room and the room could have been larger).
  bool isCut(int frameCount) const { return frameCount >= myFrames && myFrames < CPUSampler::kMaxFramesPerThread; }

  // Each stack of a pass, then the pass's end.
  void observe(int frameCount) {
    myCut |= isCut(frameCount);
    if (frameCount > myDeepest) {
      myDeepest = frameCount;
    }
  }
  void endPass();

 private:
  void setFrames(int frames);
  void restartWindow() {
    myDeepest = 0;
    myPasses = 0;
  }

  int myFrames = CPUSampler::kMinCaptureFrames;
  int myDeepest = 0;
  int myPasses = 0;
  bool myCut = false;
};

extern CaptureDepth ourCaptureDepth;

#endif
