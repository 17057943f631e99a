#!/usr/bin/env bash
# The share of the allocated bytes that allocation recording sees (javac and
# an H2 workload, alloceach=1), next to the Flight Recorder in the same runs.
# The library is copied first, so that a rebuild during the long runs does
# not change what they measure.
# Usage: bench/recording/share.sh [BUILD_DIR] [allocation_share.py options...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift || true
cmake -S "$here/../.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j3 --target cvpagent >/dev/null
copy=$(mktemp -d /tmp/cvp-share-lib-XXXXXX)
trap 'rm -rf "$copy"' EXIT
cp "$build/libcvpagent.so" "$copy/"
python3 "$here/allocation_share.py" "$copy/libcvpagent.so" "$@"
