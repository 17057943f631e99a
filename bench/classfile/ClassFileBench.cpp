// Parse + write throughput of the class-file model over a corpus of real
// class files (by default every class of the JDK 17 runtime image, as the
// corpus test extracts it). The corpus is loaded into memory first; each
// iteration round-trips every class once, as the class-load hook does for a
// class that no pass edits.
//
//   CVP_CLASSFILE_CORPUS=<dir|jar> bench_classfile [--benchmark_* options]
//
// Reports classes/s, bytes/s and heap allocations per class.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "BenchCorpus.h"
#include "classfile/ClassFile.h"

namespace {

std::atomic<long> ourAllocations{0};

void BM_ParseAndWrite(benchmark::State& state) {
  const BenchCorpus& c = benchCorpus(0);
  KVector<unsigned char> output(1 << 16);
  long allocations = 0;
  for (auto _ : state) {
    long before = ourAllocations.load(std::memory_order_relaxed);
    for (const KVector<unsigned char>* bytes : c.classes) {
      DataInput in(*bytes);
      ClassFile classFile(in);
      output.clear();
      DataOutput out(output);
      classFile.writeClass(out);
      benchmark::DoNotOptimize(output.data());
    }
    allocations += ourAllocations.load(std::memory_order_relaxed) - before;
  }
  long classes = (long)c.classes.size() * (long)state.iterations();
  state.SetBytesProcessed(c.bytes * (long)state.iterations());
  state.SetItemsProcessed(classes);
  state.counters["classes"] = (double)c.classes.size();
  state.counters["us_per_class"] = benchmark::Counter(
      (double)classes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
  state.counters["allocs_per_class"] = (double)allocations / (double)classes;
}

BENCHMARK(BM_ParseAndWrite)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

// Counts heap allocations of the whole process (the benchmark loop is the
// only thing running while it is timed).
void* operator new(size_t size) {
  ourAllocations.fetch_add(1, std::memory_order_relaxed);
  void* p = malloc(size != 0 ? size : 1);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}
void* operator new[](size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  free(p);
}
void operator delete[](void* p) noexcept {
  free(p);
}

BENCHMARK_MAIN();
