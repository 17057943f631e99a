#!/usr/bin/env bash
# The sampled split under CPU contention, this agent next to the Flight
# Recorder on the same pinned CPUs beside busy loops (contention.py).
# Usage: bench/sampling/contention.sh [BUILD_DIR] [contention.py options...]
#   e.g. bash bench/sampling/contention.sh build --workers 4 --loops 4 --seconds 10 --runs 3
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift || true
cmake -S "$here/../.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target cvpagent >/dev/null
python3 "$here/contention.py" "$build/libcvpagent.so" "$@"
