#!/usr/bin/env bash
# The share of a program's first allocations (its first 100 ms or so) that
# allocation recording from start-up sees, and the start-up's time, against
# no agent (and an older build).
# Usage: bench/recording/early.sh [BUILD_DIR] [early_share.py options...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift || true
cmake -S "$here/../.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j3 --target cvpagent >/dev/null
python3 "$here/early_share.py" "$build/libcvpagent.so" "$@"
