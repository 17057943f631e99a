#!/usr/bin/env bash
# Builds the library, profiles a small bundled Java program (demo/HotSpotDemo)
# with CPU sampling, and shows from the snapshot written at its exit the top
# of the call tree with CPU times and the recorded threads. Installs only what
# that needs (scripts/install-deps.sh demo).
#
#   bash scripts/demo.sh [seconds]     (3 s when not given; e.g. bash scripts/demo.sh 10)
set -euo pipefail
seconds="${1:-3}"
# Checked before anything is installed or built: HotSpotDemo takes a whole
# number of seconds and would end in a stack trace on anything else.
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ] || [ $# -gt 1 ]; then
  echo "usage: bash scripts/demo.sh [seconds]" >&2
  echo "  seconds: how long to profile, a whole number of 1 or more (3 when not given), such as: bash scripts/demo.sh 10" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh demo
jobs=$(nproc)

build="build-demo"
echo "Building the agent library in $build (some minutes the first time, then only what changed) ..."
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVP_TESTS=OFF -DCVP_BENCHMARKS=OFF >/dev/null
# The build's progress in steps of 10 %, from make's "[ 42%]" or ninja's
# "[12/345]"; the compiler's errors come on standard error as they are.
cmake --build "$build" -j "$jobs" --target cvpagent | awk '
  { done = -1 }
  /^\[ *[0-9]+%\]/ { done = substr($0, 2) + 0 }
  /^\[[0-9]+\/[0-9]+\]/ { split(substr($0, 2), n, /[\/\]]/); done = int(100 * n[1] / n[2]) }
  done >= due { printf "  %d%% built\n", done; fflush(); due = int(done / 10) * 10 + 10 }'
library="$PWD/$build/libcvpagent.so"

java_home="${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}"
[ -x "$java_home/bin/java" ] || java_home="$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")"
work="$(mktemp -d "${TMPDIR:-/tmp}/cvp-demo.XXXXXX")"
trap 'rm -rf "$work"' EXIT
echo "Compiling demo/HotSpotDemo.java ..."
"$java_home/bin/javac" -d "$work/classes" demo/HotSpotDemo.java

echo "Profiling HotSpotDemo for $seconds s with CPU sampling ..."
"$java_home/bin/java" \
  "-agentpath:$library=sampling,onexit=snapshot,quiet,sessionname=HotSpotDemo,dir=$work/snapshots" \
  -cp "$work/classes" HotSpotDemo "$seconds"

# One run in a directory of its own: one snapshot (a glob that matched
# nothing stays as it is and names no file).
snapshots=("$work"/snapshots/*.snapshot)
snapshot="${snapshots[0]}"
if [ ! -f "$snapshot" ]; then
  echo "No snapshot was written (see the agent's log in ~/.cvp/log)." >&2
  exit 1
fi
echo "Reading $(basename "$snapshot") with tools/snapshot_reader/cvpsnap.py ..."
echo
python3 tools/snapshot_reader/cvpsnap.py --lines 20 --depth 6 --min-percent 1 "$snapshot"
