// Instrumentation throughput over a corpus of real class files (by default
// every class of the JDK 17 runtime image, as the classfile_corpus test
// extracts it): each iteration takes every class through what the
// class-load hook does for CPU tracing (parse, wrap natives, tracing pass
// on every method, write the class when it changed). The corpus is loaded
// into memory first.
//
//   CVP_CLASSFILE_CORPUS=<dir|jar> bench_instrumentation [--benchmark_* options]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchCorpus.h"
#include "classfile/ClassFile.h"
#include "instrumentation/ClassInstrumenter.h"
#include "instrumentation/NativeMethodWrapper.h"

namespace {

class CountingProvider : public MethodIDProvider {
 public:
  int getMethodID(const char*, const char*, const char*) const override { return ++myNext; }
  void addMethodFlags(int, int) const override {}
  mutable int myNext = 1;
};

void BM_InstrumentForTracing(benchmark::State& state) {
  const BenchCorpus& c = benchCorpus(4);
  KVector<unsigned char> output(1 << 16);
  CountingProvider provider;
  long changed = 0;
  for (auto _ : state) {
    for (const KVector<unsigned char>* bytes : c.classes) {
      DataInput in(*bytes);
      ClassFile classFile(in);
      if (classFile.failed() || (classFile.getAccessFlags() & ClassFile::ACC_INTERFACE) != 0) {
        continue;
      }
      bool edited = wrapNativeMethods(&classFile);
      edited = instrumentForTracingAllocationJ2EE(&provider, &classFile, false, true, false) || edited;
      if (edited) {
        output.clear();
        DataOutput out(output);
        classFile.writeClass(out);
        benchmark::DoNotOptimize(output.data());
        changed++;
      }
    }
  }
  long classes = (long)c.classes.size() * (long)state.iterations();
  state.SetBytesProcessed(c.bytes * (long)state.iterations());
  state.SetItemsProcessed(classes);
  state.counters["classes"] = (double)c.classes.size();
  state.counters["changed"] = (double)changed / (double)state.iterations();
  state.counters["us_per_class"] = benchmark::Counter(
      (double)classes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}

BENCHMARK(BM_InstrumentForTracing)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
