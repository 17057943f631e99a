// Benchmarks of the profiling database and the byte-stream writers.
//
// Ratios printed as counters:
//   ChunkMap_WriteRecords   "vs_fresh_memory": creating 1M records over
//                           malloc + memset of the same chunks;
//   WriteTable/Incremental  "vs_full": time of an incremental write with 100
//                           changed rows over that of the full write (1M rows);
//   WriteTable/EmptyMethodTable: an empty "method" table (40961 chunk slots)
//                           costs next to nothing: the walk follows allocated
//                           chunks, not capacity;
//   WriterVsDisk            "writer_vs_disk": SnapshotWriter throughput (ints
//                           written one by one) over raw sequential write()
//                           of 1 MiB blocks to the same disk, both measured in
//                           this run and both ending with fdatasync. Goal >= 0.7.
// The file benchmarks write into $CVP_BENCH_DIR (default: the current
// directory) so that they measure a real disk rather than tmpfs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/Progress.h"
#include "foundation/SnapshotWriter.h"

namespace {

constexpr int kRows = 1000000;

// Discards what it is given: measures the table walk and the encoding.
class NullWriter : public AbstractWriter {
 public:
  NullWriter() : AbstractWriter(1 << 20, true) {}
  ~NullWriter() override { flush(); }
  void flush() override {
    total += getBufferedCount();
    clearBuffer();
  }
  long total = 0;
};

DB* makeMethodRows(int rows) {
  DB* db = new DB(-1, -1);
  for (int i = 1; i <= rows; i++) {
    MethodRecord* r = db->methodTable->getRecord(i);
    r->nameSid = i;
    r->signatureSid = i + 1;
    r->classSid = i + 2;
    r->stamp = 1;
  }
  return db;
}

// Creating 1M records is dominated by the first touch of 40 MB of fresh
// memory; "vs_fresh_memory" compares it with malloc + memset of the same
// chunks in the same run (1.0 = no overhead beyond the memory itself).
double freshMemorySeconds() {
  const size_t chunkBytes = 256 * sizeof(MonitorRecord);
  const int chunks = kRows / 256 + 1;
  std::vector<void*> blocks(chunks);
  auto start = std::chrono::steady_clock::now();
  for (int c = 0; c < chunks; c++) {
    blocks[c] = malloc(chunkBytes);
    memset(blocks[c], 0, chunkBytes);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (void* b : blocks) free(b);
  return seconds;
}

void ChunkMap_WriteRecords(benchmark::State& state) {
  double maps = 0, fresh = 0;
  for (auto _ : state) {
    fresh += freshMemorySeconds();
    auto start = std::chrono::steady_clock::now();
    {
      KIntChunkMap<MonitorRecord> map(1024, MonitorRecord());
      for (int i = 0; i < kRows; i++) {
        MonitorRecord* r = map.getPtr(i, true);
        r->count++;
        r->stamp = 1;
      }
      benchmark::DoNotOptimize(map.getPtr(kRows - 1, false));
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      maps += seconds;
      state.SetIterationTime(seconds);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["vs_fresh_memory"] = maps / fresh;
}
BENCHMARK(ChunkMap_WriteRecords)->Unit(benchmark::kMillisecond)->UseManualTime();

void ChunkMap_ReadRecords(benchmark::State& state) {
  KIntChunkMap<MonitorRecord> map(1024, MonitorRecord());
  for (int i = 0; i < kRows; i += 2) map.getPtr(i, true)->stamp = 1;
  for (auto _ : state) {
    long present = 0;
    for (int i = 0; i < kRows; i++) present += map.getPtr(i, false) != nullptr;
    benchmark::DoNotOptimize(present);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(ChunkMap_ReadRecords)->Unit(benchmark::kMillisecond);

double writeTableSeconds(DB* db, int sinceStamp) {
  NullWriter w;
  Progress progress(0);
  auto start = std::chrono::steady_clock::now();
  db->methodTable->writeTable(w, sinceStamp, 0, 0, &progress);
  w.flush();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void WriteTable_Full(benchmark::State& state) {
  DB* db = makeMethodRows(kRows);
  for (auto _ : state) {
    NullWriter w;
    Progress progress(0);
    db->methodTable->writeTable(w, 0, 5, 95, &progress);
    w.flush();
    benchmark::DoNotOptimize(w.total);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  delete db;
}
BENCHMARK(WriteTable_Full)->Unit(benchmark::kMillisecond);

void WriteTable_Incremental(benchmark::State& state) {
  DB* db = makeMethodRows(kRows);
  for (int i = 0; i < 100; i++) db->methodTable->getRecord(1 + i * 9973)->stamp = 2;
  double full = writeTableSeconds(db, 0);
  double incremental = 0;
  long runs = 0;
  for (auto _ : state) {
    incremental += writeTableSeconds(db, 1);
    runs++;
  }
  state.counters["vs_full"] = (incremental / (double)runs) / full;
  delete db;
}
BENCHMARK(WriteTable_Incremental)->Unit(benchmark::kMillisecond);

void WriteTable_EmptyMethodTable(benchmark::State& state) {
  DB db(-1, -1);
  for (auto _ : state) {
    NullWriter w;
    Progress progress(0);
    db.methodTable->writeTable(w, 0, 0, 0, &progress);
    benchmark::DoNotOptimize(w.getBufferedCount());
  }
}
BENCHMARK(WriteTable_EmptyMethodTable)->Unit(benchmark::kMicrosecond);

void StringPool_Intern(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int i = 0; i < kRows; i++) texts.push_back("com/example/Class" + std::to_string(i) + ".method");
  for (auto _ : state) {
    state.PauseTiming();
    DB* db = new DB(-1, -1);
    state.ResumeTiming();
    for (int i = 0; i < kRows; i++) benchmark::DoNotOptimize(db->stringPool->getDBIndex(texts[i].c_str(), true));
    for (int i = 0; i < kRows; i++) benchmark::DoNotOptimize(db->stringPool->getDBIndex(texts[i].c_str(), false));
    state.PauseTiming();
    delete db;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows * 2);
}
BENCHMARK(StringPool_Intern)->Unit(benchmark::kMillisecond);

// Half of 1M strings are referenced by method rows; the collection frees
// the other half.
void StringPool_Collect(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int i = 0; i < kRows; i++) texts.push_back("java.lang.Text" + std::to_string(i));
  for (auto _ : state) {
    state.PauseTiming();
    DB* db = new DB(-1, -1);
    for (int i = 0; i < kRows; i++) {
      int sid = db->stringPool->getDBIndex(texts[i].c_str(), true);
      if (i % 2 == 0) {
        MethodRecord* r = db->methodTable->getRecord(i / 2 + 1);
        r->nameSid = sid;
        r->stamp = 1;
      }
    }
    state.ResumeTiming();
    db->stringPool->collectGarbageStrings();
    state.PauseTiming();
    if (db->stringPool->size() != kRows / 2) state.SkipWithError("collection freed the wrong strings");
    delete db;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(StringPool_Collect)->Unit(benchmark::kMillisecond);

std::string benchFile() {
  const char* dir = getenv("CVP_BENCH_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/cvp-bench-writer.tmp";
}

constexpr long kFileBytes = 256L << 20;

double rawDiskSeconds(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return -1;
  std::vector<unsigned char> block(1 << 20, 0x5a);
  auto start = std::chrono::steady_clock::now();
  for (long done = 0; done < kFileBytes; done += (long)block.size()) {
    if (write(fd, block.data(), block.size()) != (ssize_t)block.size()) {
      close(fd);
      return -1;
    }
  }
  fdatasync(fd);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  return seconds;
}

double writerSeconds(const std::string& path, bool* ok) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return -1;
  auto start = std::chrono::steady_clock::now();
  {
    SnapshotWriter w(fd);
    for (long i = 0; i < kFileBytes / 4; i++) w.writeInt((int)i);
    w.flush();
    *ok = w.getError() == nullptr;
  }
  fdatasync(fd);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  return seconds;
}

void WriterVsDisk(benchmark::State& state) {
  std::string path = benchFile();
  double disk = 0, writer = 0;
  for (auto _ : state) {
    bool ok = false;
    double d = rawDiskSeconds(path);
    double wr = writerSeconds(path, &ok);
    if (d < 0 || wr < 0 || !ok) {
      state.SkipWithError("cannot write the benchmark file");
      break;
    }
    disk += d;
    writer += wr;
  }
  unlink(path.c_str());
  if (disk > 0 && writer > 0) {
    double mb = (double)kFileBytes * (double)state.iterations() / (1024.0 * 1024.0);
    state.counters["disk_MBps"] = mb / disk;
    state.counters["writer_MBps"] = mb / writer;
    state.counters["writer_vs_disk"] = disk / writer;
  }
}
BENCHMARK(WriterVsDisk)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
