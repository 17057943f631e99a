// Snapshot writing: a performance snapshot whose call tree has 1M rows
// (1M frames, each with a CPU row and a thread-frame row for one thread),
// written to a file, against plain sequential writes of the same number of
// bytes to the same directory in the same run.
//
//   snapshot_bench [--benchmark_...]     files go to $TMPDIR (default /tmp)
//
// Counters: bytes (file size), MB/s, and for the snapshot the ratio of its
// throughput to the plain writes' (goal: at least 0.7). Both include fsync,
// so the page cache does not flatter either side.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/SnapshotWriter.h"
#include "snapshot/SnapshotCapture.h"
#include "snapshot/SnapshotDriver.h"
#include "snapshot/SnapshotFile.h"

namespace {

constexpr int kFrames = 1000000;
constexpr int kMethods = 5000;

std::string tempPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

// A database as sampling leaves it: a wide call tree, one thread.
DB* buildDatabase() {
  DB* db = new DB(-1, -1);
  int stamp = db->myCurrentStamp;
  for (int m = 1; m <= kMethods; m++) {
    MethodRecord* method = db->methodTable->getRecord(m);
    std::string name = "method" + std::to_string(m);
    method->nameSid = db->stringPool->getDBIndex(name.c_str(), true);
    method->signatureSid = db->stringPool->getDBIndex("()V", true);
    method->classSid = db->stringPool->getDBIndex("com.example.BenchClass", true);
    method->stamp = stamp;
  }
  ThreadRecord* thread = db->threadTable->getRecord(1);
  thread->nameSid = db->stringPool->getDBIndex("main", true);
  thread->indexForTFI = 1;
  thread->trn = 1;
  thread->stamp = stamp;
  for (int f = 1; f <= kFrames; f++) {
    FrameRecord* frame = db->frameTable->getRecord(f);
    frame->parent = f < 100 ? 0 : f / 100;  // fan-out of 100 below the top level
    frame->method = 1 + f % kMethods;
    frame->stamp = stamp;
    ThreadFrameRecord* link = db->threadFrameTable->getRecord(f);
    link->indexForTFI = 1;
    link->frame = f;
    link->stamp = stamp;
    CPUProfilingRecord* cpu = db->cpuProfilingTable->getRecord(f);
    cpu->time = 1000000LL * (f % 97);
    cpu->count = f % 13;
    cpu->stamp = stamp;
  }
  return db;
}

DB* ourBenchDB = nullptr;

void BM_PerformanceSnapshot1MRows(benchmark::State& state) {
  if (ourBenchDB == nullptr) ourBenchDB = buildDatabase();
  std::string path = tempPath("cvp-bench.snapshot");
  int64_t bytes = 0;
  for (auto _ : state) {
    SnapshotFile file;
    if (!file.create(path.c_str())) {
      state.SkipWithError("cannot create the snapshot file");
      return;
    }
    int fd = file.getFileDescriptor();
    {
      SnapshotWriter writer(fd);
      writeSnapshot(nullptr, ourBenchDB, nullptr, writer, 0, KString("bench.snapshot"), 0, nullptr);
      writer.flush();
      if (writer.getError() != nullptr) state.SkipWithError(writer.getError());
    }
    fsync(fd);
    bytes = lseek(fd, 0, SEEK_END);
    if (!file.commit(nullptr).empty()) state.SkipWithError("cannot put the snapshot file in place");
  }
  unlink(path.c_str());
  state.counters["bytes"] = (double)bytes;
  state.SetBytesProcessed(state.iterations() * bytes);
}

// The same number of bytes in 1 MiB writes, the disk's sequential speed.
void BM_SequentialWriteSameSize(benchmark::State& state) {
  int64_t size = state.range(0);
  std::string path = tempPath("cvp-bench.raw");
  std::vector<char> buffer(1 << 20, 'x');
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
      state.SkipWithError("cannot create the file");
      return;
    }
    for (int64_t left = size; left > 0;) {
      ssize_t n = write(fd, buffer.data(), (size_t)(left < (int64_t)buffer.size() ? left : (int64_t)buffer.size()));
      if (n <= 0) break;
      left -= n;
    }
    fsync(fd);
    close(fd);
  }
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * size);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Size the plain writes by the snapshot: write one first.
  ourBenchDB = buildDatabase();
  std::string path = tempPath("cvp-bench-size.snapshot");
  int64_t size = 0;
  SnapshotFile file;
  if (file.create(path.c_str())) {
    SnapshotWriter writer(file.getFileDescriptor());
    writeSnapshot(nullptr, ourBenchDB, nullptr, writer, 0, KString("bench.snapshot"), 0, nullptr);
    writer.flush();
    size = lseek(file.getFileDescriptor(), 0, SEEK_END);
  }
  benchmark::RegisterBenchmark("PerformanceSnapshot1MRows", BM_PerformanceSnapshot1MRows)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("SequentialWriteSameSize", BM_SequentialWriteSameSize)
      ->Arg(size)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();

  struct RatioReporter : benchmark::ConsoleReporter {
    double snapshotRate = 0, rawRate = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& run : runs) {
        // With repetitions the mean stands for the benchmark (it comes after
        // the repetitions); the other aggregates are no rates.
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
        auto it = run.counters.find("bytes_per_second");
        double rate = it == run.counters.end() ? 0 : (double)it->second;
        if (run.benchmark_name().rfind("PerformanceSnapshot", 0) == 0) snapshotRate = rate;
        if (run.benchmark_name().rfind("SequentialWrite", 0) == 0) rawRate = rate;
      }
      ConsoleReporter::ReportRuns(runs);
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.rawRate > 0) {
    printf("snapshot file: %lld bytes; snapshot writing at %.0f MB/s, plain writes at %.0f MB/s: ratio %.2f (goal >= 0.70)\n",
           (long long)size, reporter.snapshotRate / 1e6, reporter.rawRate / 1e6,
           reporter.snapshotRate / reporter.rawRate);
  }
  benchmark::Shutdown();
  return 0;
}
