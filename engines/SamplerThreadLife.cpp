// A thread's start and end as the sampler meets them: the clock readings
// that bound the CPU it is charged, its youth (YoungThreads.h), and its
// last interval (CPUSampler::chargeEndingThread).

#include "engines/CPUSampler.h"

#include "engines/ThreadInfo.h"
#include "engines/YoungThreads.h"
#include "foundation/DebugSwitches.h"
#include "foundation/Globals.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

void CPUSampler::threadStarted(ThreadInfo* threadInfo) {
  // The VM's setting up of the thread and the handler's work up to here
  // stay out: the thread's own code has not run yet.
  if (!threadInfo->myVirtual && isSampling(ourStatus)) {
    threadInfo->myLastCPUTimeNs = getCurrentThreadCPUTimeNs();
    threadInfo->myVoluntarySwitches = getCurrentThreadVoluntarySwitches();
    YoungThreads::add(threadInfo, getTimeNs());
  }
}

int64_t CPUSampler::endingThreadClock(bool isVirtual) {
  return !isVirtual && isSampling(ourStatus) ? getCurrentThreadCPUTimeNs() : ThreadInfo::kNoCPUReading;
}

void CPUSampler::threadEnded(ThreadInfo* threadInfo, int64_t endCPUNs) {
  // Still young, its looks share what it used up to its end.
  if (endCPUNs >= 0) {
    chargeEndingThread(threadInfo, endCPUNs);
  }
  YoungThreads::remove(threadInfo);
  // A virtual thread's samples are its carriers' (counted on them).
  if (!threadInfo->myVirtual && DebugSwitches::isDebug("sampling")) {
    // How many of the thread's samples were charged: a test that judges a
    // sampled split needs the number behind it.
    Logger::message(KString("sampled thread \"") + threadInfo->getThreadName() + "\": " +
                        KString(static_cast<long>(threadInfo->myChargedSamples)) + " charged, " +
                        KString(static_cast<long>(threadInfo->myOffCPUSamples)) + " off a CPU, " +
                        KString(static_cast<long>(threadInfo->myCarriedSamples)) + " carried",
                    nullptr);
  }
}
