#include "engines/CarrierSplit.h"

#include "engines/CPUSampler.h"
#include "engines/CaptureDepth.h"
#include "engines/MountedVirtualThreads.h"
#include "engines/PassStack.h"
#include "engines/RowBooking.h"
#include "engines/SampleCharging.h"
#include "engines/SamplerClocks.h"
#include "engines/ThreadInfo.h"

namespace {

// The part of a carrier's interval that its virtual threads used, by the
// rule of chargeStack: to the stack of the virtual thread the pass read on
// it (owner; ourOldestDeadThreads when it has ended since), unless that
// stack stands in native code with the carrier off a CPU, is cut, or has no
// profiled frame; then it is carried, on the carrier, to the next reading
// that finds one of its virtual threads in Java code, which stands for the
// work the carrier did for virtual threads meanwhile. stack null: no
// virtual thread read, or none whose stack tells its work.
void chargeCarrying(JNIEnv* jni, ThreadInfo* carrier, ThreadInfo* owner, PassStack* stack, bool running,
                    int64_t intervalNs, int64_t wallDeltaNs) {
  if (stack == nullptr || stack->isCut()) {
    carrier->myCarriedVirtualNs += intervalNs;
    return;
  }
  if (intervalNs == 0 && carrier->myCarriedVirtualNs == 0 && !stack->hasWallTimeMethod(jni)) {
    return;
  }
  const bool inNativeCode = stack->inNativeCode();
  if (!running && inNativeCode && !stack->hasWallTimeMethod(jni)) {
    carrier->myCarriedVirtualNs += intervalNs;
    carrier->myCarriedSamples++;
    return;
  }
  const int frame =
      SampleCharging::agentOrStackFrame(*carrier, CPUSampler::innermostProfiledFrame(stack->frame(jni)));
  if (frame == 0) {
    carrier->myCarriedVirtualNs += intervalNs;
    return;
  }
  int64_t cpuNs = intervalNs;
  if (!inNativeCode) {
    cpuNs += carrier->myCarriedVirtualNs;
    carrier->myCarriedVirtualNs = 0;
  }
  carrier->myChargedSamples++;
  bookCPU(owner, frame, wallDeltaNs, cpuNs);
}

// A carrier while the mount events tell its carrying stretches: the CPU its
// clock counted in them since the last pass is its virtual threads' and goes
// by chargeCarrying; the rest is its own (scheduling, parking, freezing and
// thawing the threads' stacks), measured on a clock that counts only that,
// and goes by chargeStack's rule, as a platform thread's: to its own stack
// when the capture finds it in its own code, carried while it is found off
// a CPU in native code (parked, mostly). A capture that finds it carrying a
// virtual thread finds this OS thread running that thread's Java code, whose
// frames the VM hides from the carrier's stack: what it carried for itself
// and its interval since go with the virtual thread's, as a platform
// thread's go to its next Java code.
void sampleCarrier(JNIEnv* jni, ThreadInfo* carrier, const MountedVirtualThreads::Reading* reading,
                   PassStack& stack, int64_t wallDeltaNs, int64_t spacingNs) {
  const bool known = SamplerClocks::readThisPass(*carrier);
  const bool running = known && carrier->myRunningAtCapture;
  const int64_t clockNs = known ? carrier->myCaptureCPUTimeNs : SamplerClocks::now(carrier->myNativeThreadID).cpuNs;
  // The stretches are read after the clock: one that ended in between
  // counts a little beyond the clock reading, which the next pass gives
  // back to the carrier's own clock. The count never goes back.
  const int64_t carryingNs = MountedVirtualThreads::carryingCPUNs(*carrier, clockNs);
  int64_t intervalNs = 0;
  if (carryingNs > carrier->mySampledCarryingNs) {
    if (carrier->mySampledCarryingNs >= 0 && carryingNs - carrier->mySampledCarryingNs < CPUSampler::kMaxDeltaNs) {
      intervalNs = carryingNs - carrier->mySampledCarryingNs;
    }
    carrier->mySampledCarryingNs = carryingNs;
  }
  const int64_t ownClockNs = clockNs - carrier->mySampledCarryingNs;
  const jvmtiStackInfo* captured = stack.captured();
  const bool carryingAtCapture = captured != nullptr && MountedVirtualThreads::holdsContinuationFrames(*captured);
  const bool carried = reading != nullptr && reading->vthread != nullptr;
  if (carried || carryingAtCapture) {
    stack.markCarrier();
  }
  if (carryingAtCapture) {
    SampleCharging::carryInterval(carrier, carrier, ownClockNs);
    carrier->myCarriedVirtualNs += SampleCharging::takeCarriedIntervals(carrier);
  }
  if (carried && reading->stack.frame_count >= 0 && !reading->owner->myDisabled) {
    ourCaptureDepth.observe(reading->stack.frame_count);
    PassStack mounted(jni, reading->stack);
    chargeCarrying(jni, carrier, reading->owner, &mounted, running, intervalNs, wallDeltaNs);
  } else {
    chargeCarrying(jni, carrier, nullptr, nullptr, running, intervalNs, wallDeltaNs);
  }
  if (!carryingAtCapture) {
    SampleCharging::chargeStack(jni, carrier, carrier, stack, wallDeltaNs, spacingNs, &ownClockNs);
  }
}

}  // namespace

void CarrierSplit::sampleThread(JNIEnv* jni, ThreadInfo* threadInfo, PassStack& stack, int64_t wallDeltaNs,
                                int64_t spacingNs) {
  const MountedVirtualThreads::Reading* reading = MountedVirtualThreads::readingOf(threadInfo);
  const jvmtiStackInfo* captured = stack.captured();
  if (reading != nullptr || (captured != nullptr && MountedVirtualThreads::learn(jni, threadInfo, captured->thread))) {
    threadInfo->mySampledAsCarrier = true;
    if (MountedVirtualThreads::carryingFollowed()) {
      sampleCarrier(jni, threadInfo, reading, stack, wallDeltaNs, spacingNs);
      return;
    }
    if (reading != nullptr && reading->vthread != nullptr) {
      stack.markCarrier();
      if (reading->stack.frame_count >= 0 && !reading->owner->myDisabled) {
        ourCaptureDepth.observe(reading->stack.frame_count);
        PassStack mounted(jni, reading->stack);
        SampleCharging::chargeStack(jni, threadInfo, reading->owner, mounted, wallDeltaNs, spacingNs);
      }
      return;
    }
    if (captured != nullptr && MountedVirtualThreads::holdsContinuationFrames(*captured)) {
      stack.markCarrier();
      return;
    }
  }
  SampleCharging::chargeStack(jni, threadInfo, threadInfo, stack, wallDeltaNs, spacingNs);
}
