// The sampler's own thread, "CVPAgent-CPUSampler": its pacing between
// passes and the small work of each turn.

#include "engines/CPUSampler.h"

#include <atomic>

#include "engines/ClassLoadingProbe.h"
#include "engines/MountedVirtualThreads.h"
#include "engines/ThreadInfo.h"
#include "foundation/AgentThreadPacing.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KAssert.h"
#include "foundation/PlatformServices.h"

namespace {

// Handed over once at start-up; tests change it between passes.
std::atomic<int> ourSamplingPeriodMs(CPUSampler::kDefaultSamplingPeriodMs);

}  // namespace

int CPUSampler::samplingPeriodMs() {
  const int periodMs = ourSamplingPeriodMs.load(std::memory_order_relaxed);
  return periodMs > 0 ? periodMs : 1;
}

void CPUSampler::setSamplingPeriodMs(int periodMs) { ourSamplingPeriodMs.store(periodMs, std::memory_order_relaxed); }

int CPUSampler::jitteredWaitMs(int periodMs, uint64_t* io_state) {
  // xorshift64: any non-zero state works, and the sampler thread owns it.
  uint64_t x = *io_state != 0 ? *io_state : 0x9E3779B97F4A7C15ULL;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  *io_state = x;
  const int low = periodMs - periodMs / 2;
  return low + static_cast<int>(x % static_cast<uint64_t>(periodMs + 1 - periodMs % 2));
}

void JNICALL sampler_thread_entry(jvmtiEnv* jvmti, JNIEnv* jni, void* /*arg*/) {
  KASSERT(jvmti == ourJVMTI);
  KASSERT(ourJVMTISamplerLock != nullptr);
  RawMonitorHolder holder(ourJVMTI, ourJVMTISamplerLock);
  uint64_t jitter = static_cast<uint64_t>(getTimeNs());
  for (;;) {
    if ((ourStatus & CPU_TIMES_BIT) == 0) {
      if (!paceAgentThread(ourJVMTI, ourJVMTISamplerLock, CPUSampler::kIdlePollMs)) {
        break;
      }
      ClassLoadingProbe::flushPendingUnloads();
      ThreadInfo::freeEndedVirtualThreads();
      continue;
    }
    MountedVirtualThreads::setUpOnce(jni);
    // Wall time is what the wait really lasted (a busy machine overruns the
    // period); the pass itself stays out, or a slow pass would swell the
    // next sample.
    const int64_t t0 = getTimeNs();
    const jlong waitMs = CPUSampler::jitteredWaitMs(CPUSampler::samplingPeriodMs(), &jitter);
    if (!paceAgentThread(ourJVMTI, ourJVMTISamplerLock, waitMs)) {
      break;
    }
    const int64_t t1 = getTimeNs();
    CPUSampler::samplingPass(jni, t1 - t0);
    ClassLoadingProbe::flushPendingUnloads();
    // Between passes: no pass holds a virtual thread's ThreadInfo now.
    ThreadInfo::freeEndedVirtualThreads();
  }
}
