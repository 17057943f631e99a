// Hot paths of the engines: resolving a captured stack whose methods and
// path are known (every sample and tracing resync), finding a known child
// of a parent with very many children (every traced call from a loop over
// generated classes), thread-frame lookups
// (every booked sample), the per-method filter verdict (every new method
// and each filter reload), and the wall-time correction of one thread
// (every J2EE call on a thread that sampled a wall-time method).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "database/DB.h"
#include "database/ThreadFrameIndex.h"
#include "engines/Filter.h"
#include "engines/KFrameStorage.h"
#include "engines/KMethod.h"
#include "engines/ThreadInfo.h"
#include "engines/WallTimeCorrector.h"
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

// Known children of one parent with range(0) children, asked for in a
// scattered order; "x_1000_children" is the time per lookup against the same
// lookups under a parent of 1,000 children, measured first in the same run.
// Past the caches the ratio is memory latency (each lookup reads the slot
// array and a row or two at random), not width: a walk over the siblings
// would read half of them, some 500,000 rows per lookup at a million.
void BM_WideParentChildLookup(benchmark::State& state) {
  ensureDB();
  static int nextMethod = 1;
  auto makeParent = [](int width) {
    const int parent = ourFrameStorage.getChild(0, nextMethod++);
    const int first = nextMethod;
    for (int i = 0; i < width; i++) ourFrameStorage.getChild(parent, nextMethod++);
    return std::make_pair(parent, first);
  };
  static double narrowNs = 0;
  if (narrowNs == 0) {
    const auto parent = makeParent(1000);
    const int64_t count = 2000000;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t k = 0, i = 0; k < count; k++, i = (i + 7919) % 1000) {
      benchmark::DoNotOptimize(ourFrameStorage.getChild(parent.first, parent.second + static_cast<int>(i)));
    }
    narrowNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / count;
  }
  const int width = static_cast<int>(state.range(0));
  const auto parent = makeParent(width);
  const auto start = std::chrono::steady_clock::now();
  int i = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ourFrameStorage.getChild(parent.first, parent.second + i));
    i = (i + 7919) % width;
    rounds++;
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  state.counters["x_1000_children"] = rounds > 0 ? ns / rounds / narrowNs : 0;
}
BENCHMARK(BM_WideParentChildLookup)->Arg(1000)->Arg(100000)->Arg(1000000);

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

// One thread's correction (its 64 rows on its own request path) while the
// rest of the call tree grows to range(0) frames, as the tree of a server
// grows over its life; "x_small_tree" is the time per correction against
// the same correction measured before the tree grew, in the same run.
void BM_WallTimeCorrectionOfOneThread(benchmark::State& state) {
  ensureDB();
  static ThreadInfo* thread = nullptr;
  static double smallTreeNs = 0;
  auto correct = [] {
    thread->myNeedsWallTimeCorrection = true;
    WallTimeCorrector corrector;
    corrector.scheduleForCorrection(thread);
    corrector.correctWallTimes();
  };
  if (thread == nullptr) {
    thread = new ThreadInfo("request", "main", 0);
    int frame = 0;
    for (int i = 0; i < 64; i++) {
      frame = ourFrameStorage.getChild(frame, KMethod::getByName(("r" + std::to_string(i)).c_str(), "()V", "bench.Req"));
      thread->getCPUProfilingRecord(frame, true)->time = 1000;
    }
    const int rounds = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) correct();
    smallTreeNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / rounds;
  }
  // Other threads' paths: 64 callers, each with its own callees.
  for (int f = ourDB->frameTable->getIndexPool().peekNextIndex(), i = 0; f < state.range(0); f++, i++) {
    const int caller = ourFrameStorage.getChild(0, KMethod::getByName(("c" + std::to_string(i % 64)).c_str(), "()V", "bench.Other"));
    ourFrameStorage.getChild(caller, KMethod::getByName(("m" + std::to_string(i)).c_str(), "()V", "bench.Other"));
  }
  const auto start = std::chrono::steady_clock::now();
  int64_t rounds = 0;
  for (auto _ : state) {
    correct();
    rounds++;
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  state.counters["x_small_tree"] = rounds > 0 ? ns / rounds / smallTreeNs : 0;
}
BENCHMARK(BM_WallTimeCorrectionOfOneThread)->Arg(10000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
