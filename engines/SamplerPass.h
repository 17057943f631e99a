#ifndef CVP_ENGINES_SAMPLERPASS_H
#define CVP_ENGINES_SAMPLERPASS_H

// What the rest of the sampler needs of the sampling pass
// (CPUSampler::samplingPass, in SamplerPass.cpp).

class ThreadInfo;

class SamplerPass {
 public:
  // A thread ends, under ourLock. A pass takes its quiet threads' stacks
  // with the lock let go, by the references its list holds: an ending
  // thread listed there hands its reference to the pass, which deletes it
  // once the capture is done, instead of the thread's end deleting it
  // under the capture.
  static void threadEnding(ThreadInfo* threadInfo);
};

#endif  // CVP_ENGINES_SAMPLERPASS_H
