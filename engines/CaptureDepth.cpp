/*
 * Adapts the sampler's capture depth after each pass: any cut stack doubles it, and kShrinkPasses
 * uncut passes whose deepest stack used at most a quarter of it halve it, both clamped to the
 * sampler's limits.
 */
#include "engines/CaptureDepth.h"

CaptureDepth ourCaptureDepth;

void CaptureDepth::endPass() {
  const bool cut = myCut;
  myCut = false;
  if (cut) {
    setFrames(myFrames * 2);
  } else if (++myPasses >= kShrinkPasses) {
    // For example, 256 frames and deepest 64: 64 * 4 = 256 <= 256, so 128.
    if (myDeepest * 4 <= myFrames) {
      setFrames(myFrames / 2);
    } else {
      restartWindow();
    }
  }
}

void CaptureDepth::setFrames(int frames) {
  myFrames = frames < CPUSampler::kMinCaptureFrames     ? CPUSampler::kMinCaptureFrames
             : frames > CPUSampler::kMaxFramesPerThread ? CPUSampler::kMaxFramesPerThread
                                                        : frames;
  restartWindow();
}

int CPUSampler::captureFrames() { return ourCaptureDepth.frames(); }

void CPUSampler::afterCapture(const jvmtiStackInfo* stacks, int count) {
  for (int i = 0; i < count; i++) {
    ourCaptureDepth.observe(stacks[i].frame_count);
  }
  ourCaptureDepth.endPass();
}
