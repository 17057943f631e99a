#!/usr/bin/env bash
# Start-up-to-exit benchmarks: the class archive's extraction alone (Google
# Benchmark), then whole JVM runs with and without the agent (a trivial
# program, java -version, javac), paired, medians and ratios printed last.
# Goal: the agent's runs within 1.1x of the plain runs plus the extraction.
# Usage: bench/startup/run.sh [BUILD_DIR] [startup.py options...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift || true
cmake -S "$here/../.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target startup_bench cvpagent >/dev/null
"$build/bench/startup/startup_bench"
python3 "$here/startup.py" "$build/libcvpagent.so" "$@"
