#!/bin/bash
# Cost of thread churn over a long run: THREADS short threads (4 at a time,
# each named, spinning SPIN_US and catching one exception) in one JVM per
# configuration, all configurations at once so that they share the same
# minutes of the machine. Prints each fifth's wall time, its ratio to the
# same fifth without the agent, and the last fifth against the first: a
# thread end that costs more the more threads ran shows as a growing ratio.
#
# Usage: bash bench/threads/run.sh <build dir> [THREADS] [baseline build dir] [SPIN_US] [java home]
# With a baseline build (the library before a change), its default and
# sampling runs join the same minutes.
#
# Figures of 200,000 threads, spin 50 us, OpenJDK 17, all five JVMs at once
# on 8 cores shared with other work (load average 38 to 48): ratio to the
# same fifth without the agent, first to last fifth:
#   agent (default), before the thread-end rework   1.09 1.07 1.09 1.25 1.27
#   agent (default), after                          1.08 1.04 1.03 1.08 1.07
#   agent, sampling, before                         1.16 1.13 1.19 1.33 1.34
#   agent, sampling, after                          1.15 1.09 1.09 1.15 1.10
set -euo pipefail
build=${1:?usage: run.sh <build dir> [threads] [baseline build dir] [spin us] [java home]}
threads=${2:-200000}
baseline=${3:-}
spin=${4:-200}
java_home=${5:-/usr/lib/jvm/java-17-openjdk-amd64}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$java_home/bin/javac" -d "$work" "$here/ShortThreads.java"

run() {  # name, library (empty: no agent), agent options
  local name=$1 lib=$2 options=$3 agent=()
  [ -n "$lib" ] && agent=("-agentpath:$(cd "$(dirname "$lib")" && pwd)/$(basename "$lib")=$options")
  "$java_home/bin/java" "${agent[@]}" -Xms128m -Xmx128m -cp "$work" ShortThreads "$threads" 4 "$spin" \
    > "$work/$name.txt" &
  local pid=$!
  wait $pid
  rm -f "$HOME/.cvp/log/$pid.log"
}

names=(none agent sampling)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
run none "" "" &
run agent "$build/libcvpagent.so" quiet &
run sampling "$build/libcvpagent.so" quiet,sampling &
if [ -n "$baseline" ]; then
  names+=(agent-baseline sampling-baseline)
  run agent-baseline "$baseline/libcvpagent.so" quiet &
  run sampling-baseline "$baseline/libcvpagent.so" quiet,sampling &
fi
( sleep 60; echo "load after a minute: $(cut -d' ' -f1-3 /proc/loadavg)" ) &
wait
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" "${names[@]}" <<'PY'
import sys
work, names = sys.argv[1], sys.argv[2:]
times = {n: [int(l.split()[2]) for l in open("%s/%s.txt" % (work, n)) if l.startswith("fifth")] for n in names}
print("%-18s %s   last/first" % ("ms per fifth", "  ".join("%15s" % ("fifth %d" % (i + 1)) for i in range(5))))
for n in names:
    t = times[n]
    cells = ["%7d (%5.2fx)" % (v, v / float(b)) for v, b in zip(t, times["none"])]
    print("%-18s %s   %5.2f" % (n, "  ".join(cells), t[-1] / float(t[0])))
PY
