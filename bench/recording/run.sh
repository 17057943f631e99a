#!/usr/bin/env bash
# Overhead of allocation recording, monitor profiling and exception
# telemetry on a JVM, next to the Flight Recorder (ratios of median work
# times against no agent).
# Usage: bench/recording/run.sh [BUILD_DIR] [recording_overhead.py options...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift || true
cmake -S "$here/../.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j3 --target benchalloc cvpagent >/dev/null
python3 "$here/recording_overhead.py" "$build/libcvpagent.so" "$build/bench/recording/jni" "$@"
