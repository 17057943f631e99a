#!/bin/bash
# Cost of thread churn over a long run: THREADS short threads (4 at a time,
# each named, spinning SPIN microseconds and catching one exception) in one
# JVM per configuration, all configurations at once so that they share the
# same minutes of the machine. Prints each fifth's wall time, its ratio to
# the same fifth without the agent, and the last fifth against the first: a
# thread end that costs more the more threads ran shows as a growing ratio.
#
# Usage: bash bench/threads/run.sh <build dir> [THREADS] [--spin-us N] [--baseline <build dir>]
#                                  [--java-home <dir>]
#   THREADS      200000 by default
#   --spin-us    each thread's spin, 200 by default
#   --baseline   a build of the library before a change: its default and
#                sampling runs join the same minutes
#   --java-home  the JDK, /usr/lib/jvm/java-17-openjdk-amd64 by default
#
# Figures of 200,000 threads, spin 50 us, OpenJDK 17, all five JVMs at once
# on 8 cores shared with other work (load average 38 to 48): ratio to the
# same fifth without the agent, first to last fifth:
#   agent (default), before the thread-end rework   1.09 1.07 1.09 1.25 1.27
#   agent (default), after                          1.08 1.04 1.03 1.08 1.07
#   agent, sampling, before                         1.16 1.13 1.19 1.33 1.34
#   agent, sampling, after                          1.15 1.09 1.09 1.15 1.10
# (bash bench/threads/run.sh build 200000 --spin-us 50 --baseline <build before>)
set -euo pipefail
usage="usage: run.sh <build dir> [threads] [--spin-us N] [--baseline <build dir>] [--java-home <dir>]"
build=${1:?$usage}
shift
threads=200000
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  threads=$1
  shift
fi
baseline=""
spin=200
java_home=/usr/lib/jvm/java-17-openjdk-amd64
while [ $# -gt 0 ]; do
  case "$1" in
    --spin-us) spin=${2:?$usage}; shift 2 ;;
    --baseline) baseline=${2:?$usage}; shift 2 ;;
    --java-home) java_home=${2:?$usage}; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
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
echo "$threads threads, 4 at a time, each spinning $spin us; $java_home"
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
