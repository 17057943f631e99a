#!/usr/bin/env bash
# The sampled split under CPU contention, this agent next to the Flight
# Recorder on the same pinned CPUs beside busy loops (contention.py).
# Usage: bench/sampling/contention.sh [BUILD_DIR] [contention.py options...]
#   e.g. bash bench/sampling/contention.sh build --workers 4 --loops 4 --seconds 10 --runs 3
# One CPU (the JVM pinned to CPU 7), and 4 threads on 2 CPUs, each with the
# workers calling their methods in batches (--workload pure) or reading
# their CPU clock around every call (--workload syscalls, the default):
#   bash bench/sampling/contention.sh build --workers 2 --cpus 7 --loops 0 --seconds 4 --runs 3 --workload pure
#   bash bench/sampling/contention.sh build --workers 4 --cpus 6,7 --loops 0 --seconds 4 --runs 3 --workload pure
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift || true
cmake -S "$here/../.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target cvpagent >/dev/null
python3 "$here/contention.py" "$build/libcvpagent.so" "$@"
