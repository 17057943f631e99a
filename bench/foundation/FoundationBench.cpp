// Costs on the agent's hot paths: the agent clock (every traced call and
// sample reads it, from many threads at once), the per-thread CPU clocks,
// and map look-ups keyed by method ids and texts.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/KMap.h"
#include "foundation/KString.h"
#include "foundation/PlatformServices.h"

namespace {

void BM_GetTimeNs(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(getTimeNs());
  }
}
// ThreadRange runs this with 1, 2, 4 and 8 threads calling the clock at once, and UseRealTime
// reports wall time, so contention between callers shows up as a slower rate per call.
BENCHMARK(BM_GetTimeNs)->ThreadRange(1, 8)->UseRealTime();

void BM_CurrentThreadCPUTime(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(getCurrentThreadCPUTimeNs());
  }
}
BENCHMARK(BM_CurrentThreadCPUTime);

// Reads the CPU clock by native thread id (the caller's own, fetched once outside the loop), to
// set beside the current-thread read above.
void BM_ThreadCPUTimeById(benchmark::State& state) {
  int64_t tid = getCurrentThreadNativeID();
  for (auto _ : state) {
    benchmark::DoNotOptimize(getThreadCPUTimeNs(tid));
  }
}
BENCHMARK(BM_ThreadCPUTimeById);

void BM_PointerMapGet(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  KMap<void*, int> map(1000);
  // Keys are addresses 8 bytes apart inside one buffer, so count keys need count * 8 bytes.
  std::vector<char> addresses(static_cast<size_t>(count) * 8);
  for (int i = 0; i < count; i++) {
    map.put(&addresses[static_cast<size_t>(i) * 8], i);
  }
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.get(&addresses[static_cast<size_t>(i) * 8]));
    // Cycles through every stored key, so each look-up hits: with 1000, i runs 0..999 and then
    // back to 0.
    i = i + 1 == count ? 0 : i + 1;
  }
}
BENCHMARK(BM_PointerMapGet)->Arg(1000)->Arg(100000);

void BM_TextMapGet(benchmark::State& state) {
  KMap<const char*, int> map(1000);
  std::vector<std::string> names;
  for (int i = 0; i < 10000; i++) {
    names.push_back("java/lang/SomeClass" + std::to_string(i));
  }
  for (int i = 0; i < 10000; i++) {
    // The keys are pointers into strings that names keeps alive, and names is not resized after
    // these puts, so those pointers stay valid through the timed loop.
    map.put(names[static_cast<size_t>(i)].c_str(), i);
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.get(names[i].c_str()));
    i = i + 1 == names.size() ? 0 : i + 1;
  }
}
BENCHMARK(BM_TextMapGet);

void BM_KStringLogLine(benchmark::State& state) {
  for (auto _ : state) {
    KString line = KString("index=") + 12345 + " size=" + 678 + " debugCode=" + 3;
    benchmark::DoNotOptimize(line.c_str());
  }
}
BENCHMARK(BM_KStringLogLine);

}  // namespace

BENCHMARK_MAIN();
