// One sampling pass over stacks as GetAllStackTraces would hand them out,
// on the agent database: the two readings of every thread's CPU clock that
// tell which threads were on a CPU (CPUSampler::readClocksBeforeCapture,
// also measured alone as RunningCheck), then CPUSampler::sampleStacks. The
// first pass builds the call-tree paths and the threads' rows; the measured
// passes are the steady state of a running sampler: every path known, every
// row present, one time added per frame of each running thread.
//
// KeptStackPass measures the whole pass the sampler makes, which captures
// only the threads that ran.
//
//   sampling_bench --benchmark_filter=SamplingPass

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "database/DB.h"
#include "engines/CPUSampler.h"
#include "engines/KMethod.h"
#include "engines/ThreadInfo.h"
#include "foundation/Globals.h"
#include "foundation/PlatformServices.h"
#include "tests/support/SamplingTestSupport.h"

namespace {

constexpr int kMethods = 400;
constexpr int64_t kWallNs = 20000000;

std::vector<ThreadInfo*>& benchThreads() {
  static std::vector<ThreadInfo*> threads;
  return threads;
}

// Fake thread references are 16 * (index + 1).
ThreadInfo* lookup(jthread thread) {
  const intptr_t index = reinterpret_cast<intptr_t>(thread) / 16 - 1;
  return benchThreads()[static_cast<size_t>(index)];
}

jmethodID methodID(int n) {
  static std::vector<jmethodID> ids;
  if (ids.empty()) {
    for (int i = 0; i < kMethods; i++) {
      const int index = KMethod::getByName(("m" + std::to_string(i)).c_str(), "()V", "bench.Workload");
      jmethodID id = reinterpret_cast<jmethodID>(static_cast<intptr_t>(0x100000 + 16 * i));
      ourMethodID2MethodIndex.put(id, index);
      ids.push_back(id);
    }
  }
  return ids[static_cast<size_t>(n)];
}

struct Stacks {
  std::vector<std::vector<jvmtiFrameInfo>> frames;
  std::vector<jvmtiStackInfo> infos;
};

// Threads share the outer half of their stacks (a thread pool's run loop)
// and differ in the inner half among 16 kinds of task, as server threads do.
Stacks makeStacks(int threads, int depth) {
  Stacks s;
  s.frames.resize(static_cast<size_t>(threads));
  for (int t = 0; t < threads; t++) {
    std::vector<jvmtiFrameInfo>& f = s.frames[static_cast<size_t>(t)];
    for (int level = depth - 1; level >= 0; level--) {  // innermost first
      const int kind = level < depth / 2 ? 0 : (t % 16) + 1;
      jvmtiFrameInfo frame;
      frame.method = methodID((level * 7 + kind * 13) % kMethods);
      frame.location = 0;
      f.push_back(frame);
    }
    jvmtiStackInfo info;
    info.thread = reinterpret_cast<jthread>(static_cast<intptr_t>(16 * (t + 1)));
    info.state = JVMTI_THREAD_STATE_ALIVE | JVMTI_THREAD_STATE_RUNNABLE;
    info.frame_buffer = f.data();
    info.frame_count = depth;
    s.infos.push_back(info);
  }
  return s;
}

// Threads whose clock is the benchmark thread's own (on a CPU at every
// reading) for the first runningPercent of them, an idle thread's for the rest.
void makeThreads(int threads, int runningPercent, int64_t sleeperTid) {
  ourStatus = INITIAL_STATUS;
  DB::createAndInitializeDB(-1, -1, "", createPseudoThreads);
  // Each run of a benchmark function starts afresh: the passes read the
  // clocks of every thread in ourAllThreadInfos.
  for (ThreadInfo* info : benchThreads()) {
    dropThreadRef(info);
    delete info;
  }
  benchThreads().clear();
  ourAllThreadInfos.clear0();
  const int64_t ownTid = getCurrentThreadNativeID();
  const int running = threads * runningPercent / 100;
  for (int t = 0; t < threads; t++) {
    auto* info = new ThreadInfo(("Worker-" + std::to_string(t)).c_str(), "main", t < running ? ownTid : sleeperTid);
    info->onThreadStart();
    benchThreads().push_back(info);
  }
}

// What learning which threads run costs a pass: every clock read twice.
void RunningCheck(benchmark::State& state) {
  IdleThread sleeper;
  makeThreads(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), sleeper.tid());
  for (auto _ : state) {
    CPUSampler::readClocksBeforeCapture();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A whole pass after the capture: the clocks, then every stack. Every
// stack stands in Java code, so each path is charged whether its thread is
// on a CPU or not; the idle threads' clocks do not move, so their readings
// are single.
void SamplingPass(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int depth = static_cast<int>(state.range(1));
  IdleThread sleeper;
  makeThreads(threads, static_cast<int>(state.range(2)), sleeper.tid());
  Stacks stacks = makeStacks(threads, depth);
  // The capture depth a running sampler would have reached for these stacks.
  while (CPUSampler::captureFrames() <= depth && CPUSampler::captureFrames() < CPUSampler::kMaxFramesPerThread) {
    CPUSampler::afterCapture(stacks.infos.data(), threads);
  }
  // The first pass builds the call-tree paths and the threads' rows.
  CPUSampler::readClocksBeforeCapture();
  CPUSampler::sampleStacks(nullptr, stacks.infos.data(), threads, kWallNs, lookup);

  for (auto _ : state) {
    CPUSampler::readClocksBeforeCapture();
    CPUSampler::sampleStacks(nullptr, stacks.infos.data(), threads, kWallNs, lookup);
  }
  state.SetItemsProcessed(state.iterations() * threads);
  state.counters["frames"] = benchmark::Counter(static_cast<double>(threads) * depth);
}

// The stacks of the threads a pass lists, taken from the recorded ones.
class RecordedSource : public CPUSampler::StackSource {
 public:
  explicit RecordedSource(const Stacks& all) : myAll(all) { myListed.reserve(all.infos.size()); }
  const jvmtiStackInfo* capture(JNIEnv*, const jthread* threads, int count, int, int) override {
    myListed.clear();
    for (int i = 0; i < count; i++) {
      myListed.push_back(myAll.infos[static_cast<size_t>(reinterpret_cast<intptr_t>(threads[i]) / 16 - 1)]);
    }
    return myListed.data();
  }
  void release(JNIEnv*, int) override {}

 private:
  const Stacks& myAll;
  std::vector<jvmtiStackInfo> myListed;
};

// The pass as the sampler makes it (CPUSampler::samplingPass, the capture
// handed over from recorded stacks): every clock read, the threads that ran
// captured and charged, the others charged from the stacks they kept. With
// none running it is what idle threads cost a pass; the difference to all
// running is what the running ones add, the JVM's capture aside.
void KeptStackPass(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  constexpr int kDepth = 50;
  IdleThread sleeper;
  makeThreads(threads, static_cast<int>(state.range(1)), sleeper.tid());
  Stacks stacks = makeStacks(threads, kDepth);
  for (int t = 0; t < threads; t++) {
    giveThreadRef(benchThreads()[static_cast<size_t>(t)], stacks.infos[static_cast<size_t>(t)].thread);
  }
  while (CPUSampler::captureFrames() <= kDepth) {
    CPUSampler::afterCapture(stacks.infos.data(), threads);
  }
  RecordedSource source(stacks);
  ourStatus = INITIAL_STATUS | CPU_TIMES_BIT;
  CPUSampler::samplingPass(nullptr, kWallNs, &source);  // every thread is new: all captured
  for (auto _ : state) {
    CPUSampler::samplingPass(nullptr, kWallNs, &source);
  }
  ourStatus = INITIAL_STATUS;
  state.SetItemsProcessed(state.iterations() * threads);
}

BENCHMARK(RunningCheck)->ArgNames({"threads", "running%"})->Args({100, 100})->Args({100, 0})->Args({1000, 100})
    ->Args({1000, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(SamplingPass)->ArgNames({"threads", "depth", "running%"})->Args({100, 50, 100})->Args({100, 50, 0})
    ->Args({100, 500, 100})->Args({1000, 50, 100})->Args({1000, 50, 0})->Args({1000, 500, 100})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(KeptStackPass)->ArgNames({"threads", "running%"})->Args({1000, 0})->Args({1000, 10})->Args({1000, 100})
    ->Args({3000, 0})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
