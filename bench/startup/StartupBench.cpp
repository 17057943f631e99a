// The agent's own share of start-up that the JVM comparison cannot split
// off: writing or verifying the embedded class archive, as Agent_OnLoad does
// on every start (bench/startup/startup.py times whole JVM runs).
//
//   startup_bench [--benchmark_...]     files go to $TMPDIR (default /tmp)
//
// ClassArchive_Reuse: the archive of an earlier start is there and is read
// back and compared (every start but the first). ClassArchive_Fresh: a new
// directory each time, so the archive is written, renamed and read back
// (the first start, or a new build).

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "agent/ClassArchive.h"

namespace {

std::string makeTempDir() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/cvp-startup-bench-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) std::abort();
  return pattern;
}

void removeTree(const std::string& dir) {
  std::string command = "rm -rf '" + dir + "'";
  if (std::system(command.c_str()) != 0) std::abort();
}

bool extractInto(const std::string& dir) {
  std::string path, error, notes;
  return ClassArchive::extract(dir.c_str(), ourCallbackJarBytes, ourCallbackJarSize, ourCallbackJarStamp, path,
                               error, notes);
}

void ClassArchive_Reuse(benchmark::State& state) {
  const std::string dir = makeTempDir();
  if (!extractInto(dir)) state.SkipWithError("extraction failed");
  for (auto _ : state) {
    if (!extractInto(dir)) state.SkipWithError("extraction failed");
  }
  state.counters["archive bytes"] = static_cast<double>(ourCallbackJarSize);
  removeTree(dir);
}
BENCHMARK(ClassArchive_Reuse)->Unit(benchmark::kMicrosecond);

void ClassArchive_Fresh(benchmark::State& state) {
  const std::string dir = makeTempDir();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string sub = dir + "/" + std::to_string(round++);
    if (mkdir(sub.c_str(), 0700) != 0) std::abort();
    state.ResumeTiming();
    if (!extractInto(sub)) state.SkipWithError("extraction failed");
  }
  removeTree(dir);
}
BENCHMARK(ClassArchive_Fresh)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
