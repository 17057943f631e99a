// The sampler's own thread, "CVPAgent-CPUSampler": its pacing between
// passes and the small work of each turn (the sweeps for freed objects and
// unloaded classes, the state of ended virtual threads).

#include "engines/CPUSampler.h"

#include <atomic>

#include "engines/DeadObjectSweeps.h"
#include "engines/MountedVirtualThreads.h"
#include "engines/ThreadInfo.h"
#include "engines/YoungThreads.h"
#include "foundation/AgentThreadPacing.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KAssert.h"
#include "foundation/PlatformServices.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;

}  // namespace

int64_t CPUSampler::jitteredWaitMs(int periodMs, uint64_t* io_state) {
  // xorshift64: any non-zero state works, and the sampler thread owns it.
  uint64_t x = *io_state != 0 ? *io_state : 0x9E3779B97F4A7C15ULL;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  *io_state = x;
  // In 64 bits: one and a half of a long period is more than an int holds.
  const int64_t period = periodMs;
  const int64_t low = period - period / 2;
  return low + static_cast<int64_t>(x % static_cast<uint64_t>(period + 1 - period % 2));
}

namespace {

// The sampler's monitor is held for its waits only (paceAgentThread), not
// for its work: a thread that starts young wakes it (YoungThreads::add)
// while holding ourLock, which a pass takes.
bool pace(jlong ms) {
  RawMonitorHolder holder(ourJVMTI, ourJVMTISamplerLock);
  return paceAgentThread(ourJVMTI, ourJVMTISamplerLock, ms);
}

// Waits for the pass at passAtNs, or for the next young looks while a
// thread is young (then *op_young). Which one is decided under the monitor:
// the first thread to become young notifies under it, so one that does so
// after the decision finds the sampler in its wait and cuts it short.
// Decided before the monitor was taken, such a notify went unheard and the
// thread's youth passed in a wait of a whole period. False when the agent's
// threads stop.
bool waitForNextLook(int64_t passAtNs, bool* op_young) {
  RawMonitorHolder holder(ourJVMTI, ourJVMTISamplerLock);
  *op_young = false;
  const int64_t nowNs = getTimeNs();
  if (nowNs >= passAtNs) {
    return true;  // no wait of 0 ms: that one would never end
  }
  const int64_t youngAtNs = nowNs + YoungThreads::kPollMs * kNsPerMs;
  *op_young = YoungThreads::any() && youngAtNs < passAtNs;
  const int64_t untilNs = *op_young ? youngAtNs : passAtNs;
  if (ourBeforeSamplerWaitForTest != nullptr) {
    ourBeforeSamplerWaitForTest();
  }
  return paceAgentThread(ourJVMTI, ourJVMTISamplerLock, (untilNs - nowNs + kNsPerMs - 1) / kNsPerMs);
}

}  // namespace

void (*ourBeforeSamplerWaitForTest)() = nullptr;

void JNICALL sampler_thread_entry(jvmtiEnv* jvmti, JNIEnv* jni, void* /*arg*/) {
  KASSERT(jvmti == ourJVMTI);
  KASSERT(ourJVMTISamplerLock != nullptr);
  uint64_t jitter = static_cast<uint64_t>(getTimeNs());
  for (;;) {
    if ((ourStatus & CPU_TIMES_BIT) == 0) {
      if (!pace(DeadObjectSweeps::hasBacklog() ? DeadObjectSweeps::kBacklogPollMs : CPUSampler::kIdlePollMs)) {
        break;
      }
      DeadObjectSweeps::onSamplerTurn(jni);
      ThreadInfo::freeEndedVirtualThreads();
      continue;
    }
    MountedVirtualThreads::setUpOnce(jni);
    // Wall time is what the wait really lasted (a busy machine overruns the
    // period); the pass itself stays out, or a slow pass would swell the
    // next sample. While threads are young, their own looks come on their
    // schedule within the wait; the first thread to become young cuts a
    // wait short (YoungThreads.h).
    const int64_t t0 = getTimeNs();
    const int64_t passAtNs = t0 + CPUSampler::jitteredWaitMs(CPUSampler::samplingPeriodMs(), &jitter) * kNsPerMs;
    bool stopping = false;
    for (int64_t youngFromNs = t0; getTimeNs() < passAtNs;) {
      bool young = false;
      if (!waitForNextLook(passAtNs, &young)) {
        stopping = true;
        break;
      }
      if (young) {
        const int64_t lookedNs = getTimeNs();
        YoungThreads::pass(jni, lookedNs - youngFromNs);
        youngFromNs = lookedNs;
      }
    }
    if (stopping) {
      break;
    }
    const int64_t t1 = getTimeNs();
    CPUSampler::samplingPass(jni, t1 - t0);
    DeadObjectSweeps::onSamplerTurn(jni);
    // Between passes: no pass holds a virtual thread's ThreadInfo now.
    ThreadInfo::freeEndedVirtualThreads();
  }
}
