#!/usr/bin/env bash
# All sampling benchmarks in one go: the cost of one pass over recorded
# stacks (Google Benchmark), then the overhead on a real JVM against the
# Flight Recorder (interleaved runs, ratios printed last).
# Usage: bench/sampling/run.sh [BUILD_DIR] [jvm_overhead.py options...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift || true
cmake -S "$here/../.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target sampling_bench cvpagent >/dev/null
"$build/bench/sampling/sampling_bench"
python3 "$here/jvm_overhead.py" "$build/libcvpagent.so" "$@"
