// Hot paths of the engines: resolving a captured stack whose methods and
// path are known (every sample and tracing resync), thread-frame lookups
// (every booked sample), and the per-method filter verdict (every new
// method and each filter reload).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "database/DB.h"
#include "database/ThreadFrameIndex.h"
#include "engines/Filter.h"
#include "engines/KFrameStorage.h"
#include "engines/KMethod.h"
#include "engines/ThreadInfo.h"
#include "foundation/Globals.h"

namespace {

void ensureDB() {
  if (ourDB == nullptr) {
    DB::createAndInitializeDB(-1, -1, "", createPseudoThreads);
  }
}

void BM_KnownStackToFrame(benchmark::State& state) {
  ensureDB();
  const int depth = static_cast<int>(state.range(0));
  std::vector<jvmtiFrameInfo> frames(depth);
  for (int i = 0; i < depth; i++) {
    int method = KMethod::getByName(("m" + std::to_string(i)).c_str(), "()V", "bench.Stack");
    jmethodID id = reinterpret_cast<jmethodID>(static_cast<intptr_t>(0x10000 + 16 * i));
    ourMethodID2MethodIndex.put(id, method);
    frames[i].method = id;
    frames[i].location = 0;
  }
  ourFrameStorage.getFrameOfStack(nullptr, frames.data(), depth, nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ourFrameStorage.getFrameOfStack(nullptr, frames.data(), depth, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_KnownStackToFrame)->Arg(16)->Arg(128)->Arg(1024);

void BM_ExistingTFILookup(benchmark::State& state) {
  ensureDB();
  ThreadFrameIndex& index = *ourDB->threadFrameIndex;
  const int threads = 64, frames = 4096;
  for (int t = 1; t <= threads; t++) {
    for (int f = 0; f < frames; f += 7) index.getTFI(t, f, true);
  }
  int t = 1, f = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index.getTFI(t, f, false));
    f += 7;
    if (f >= frames) {
      f = 0;
      t = t % threads + 1;
    }
  }
}
BENCHMARK(BM_ExistingTFILookup);

void BM_ApplyBuiltInFilters(benchmark::State& state) {
  ensureDB();
  Filter::reloadFilters(KString(Filter::ourBuiltInFilterText), KString(Filter::ourBuiltInWallTimeText));
  int method = KMethod::getByName("handleRequest", "(Ljava/lang/Object;)V", "com.example.shop.OrderService");
  MethodRecord* record = ourDB->methodTable->getRecord(method);
  for (auto _ : state) {
    Filter::applyFilters(record);
    benchmark::DoNotOptimize(record->flags);
  }
}
BENCHMARK(BM_ApplyBuiltInFilters);

}  // namespace

BENCHMARK_MAIN();
