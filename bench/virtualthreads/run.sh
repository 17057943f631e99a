#!/bin/bash
# Costs of virtual threads (Java 21 or later) under the agent, beside a run
# without it and one with the Flight Recorder (its default settings), all
# runs of a part at once so that they share the same minutes of the machine.
#
# Part 1: THREADS short virtual threads (1000 at a time, each spinning 20 us
# and yielding its carrier once) without the agent, with the agent's default
# options, with `tracing`, and with the Flight Recorder. Prints each run's
# wall time and CPU time and their ratios to the run without the agent, and
# the memory each virtual thread ever started leaves behind: the growth of
# the resident memory from the first fifth to the last, per thread started
# in between, less the same growth without the agent.
#
# Part 2: ALIVE virtual threads alive at once (sleeping a second at a time)
# beside 4 virtual threads doing fixed work for SECONDS: without the agent,
# with `sampling`, with `sampling` and only 10 threads alive (the same
# passes: what an unmounted thread costs a pass shows as the difference),
# and with the Flight Recorder. Prints the time per round of work against
# the run without the agent and the sampler thread's CPU time per pass
# (SECONDS of 20 ms periods).
#
# Part 3: PARKED virtual threads started and left parked, without the agent
# and with its default options, both under Native Memory Tracking, the Java
# heap committed and touched up front (so that the resident memory grows by
# native memory only). Prints per parked thread the growth of the resident
# memory (less Native Memory Tracking's own), the VM's "Internal" category
# (where its per-thread JVMTI state goes) and their difference between the
# two runs: what a live virtual thread costs with the agent, the VM's part
# of it, and the agent's own (its ThreadInfo) as the rest.
#
# Usage: bash bench/virtualthreads/run.sh <build dir> [THREADS] [ALIVE] [SECONDS] [PARKED] [--java-home <dir>]
#   THREADS 200000, ALIVE 10000, SECONDS 20, PARKED 50000 by default; the JDK
#   /usr/lib/jvm/temurin-25-jdk-amd64 by default. THREADS 0 or ALIVE 0
#   leaves its part out.
set -euo pipefail
usage="usage: run.sh <build dir> [threads] [alive] [seconds] [--java-home <dir>]"
build=${1:?$usage}
shift
numbers=()
java_home=/usr/lib/jvm/temurin-25-jdk-amd64
while [ $# -gt 0 ]; do
  case "$1" in
    --java-home) java_home=${2:?$usage}; shift 2 ;;
    --*) echo "$usage" >&2; exit 2 ;;
    *) numbers+=("$1"); shift ;;
  esac
done
threads=${numbers[0]:-200000}
alive=${numbers[1]:-10000}
seconds=${numbers[2]:-20}
parked=${numbers[3]:-50000}
here=$(cd "$(dirname "$0")" && pwd)
lib="$(cd "$build" && pwd)/libcvpagent.so"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$java_home/bin/javac" -d "$work" "$here/VirtualThreadsBench.java"

run() {  # name, JVM options (one word, may be empty), program arguments...
  local name=$1 option=$2
  shift 2
  local options=(-Xms256m -Xmx256m)
  [ "$1" = parked ] && options=(-Xms512m -Xmx512m -XX:+AlwaysPreTouch -XX:NativeMemoryTracking=summary)
  [ -n "$option" ] && options+=("$option")
  "$java_home/bin/java" "${options[@]}" -cp "$work" VirtualThreadsBench "$@" > "$work/$name.txt" &
  local pid=$!
  wait $pid
  rm -f "$HOME/.cvp/log/$pid.log"
}

echo "$java_home; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$threads" -gt 0 ]; then
  echo "Part 1: $threads short virtual threads"
  run none "" churn "$threads" &
  run default "-agentpath:$lib=quiet" churn "$threads" &
  run tracing "-agentpath:$lib=quiet,tracing" churn "$threads" &
  run jfr "-XX:StartFlightRecording=filename=$work/churn.jfr" churn "$threads" &
  wait
fi
if [ "$alive" -gt 0 ]; then
  echo "Part 2: $alive virtual threads alive, $seconds s"
  run none-alive "" alive "$alive" "$seconds" &
  run sampling-alive "-agentpath:$lib=quiet,sampling" alive "$alive" "$seconds" &
  run sampling-10 "-agentpath:$lib=quiet,sampling" alive 10 "$seconds" &
  run jfr-alive "-XX:StartFlightRecording=filename=$work/alive.jfr" alive "$alive" "$seconds" &
  wait
fi
if [ "$parked" -gt 0 ]; then
  echo "Part 3: $parked virtual threads parked"
  run none-parked "" parked "$parked" &
  run default-parked "-agentpath:$lib=quiet" parked "$parked" &
  wait
fi
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" "$threads" "$seconds" "$alive" "$parked" <<'PY'
import sys
work, threads, seconds, alive_threads, parked = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), \
    int(sys.argv[5])

def lines(name):
    return [l.split() for l in open("%s/%s.txt" % (work, name))]

def churn(name):
    rows = lines(name)
    fifths = [r for r in rows if r[0] == "fifth"]
    wall = sum(int(r[2]) for r in fifths)
    cpu = int([r for r in rows if r[0] == "cpuMs"][0][1])
    growth = int(fifths[-1][4]) - int(fifths[0][4])
    return wall, cpu, growth

if threads > 0:
    base = churn("none")
    print("%-10s %9s %9s %10s %9s" % ("", "wall ms", "x none", "CPU ms", "x none"))
    for name in ("none", "default", "tracing", "jfr"):
        wall, cpu, growth = churn(name)
        print("%-10s %9d %9.2f %10d %9.2f" % (name, wall, wall / base[0], cpu, cpu / base[1]))
    started = threads * 4 // 5
    for name in ("default", "tracing", "jfr"):
        print("%s: %.0f bytes of resident memory per virtual thread started, beyond the run without the agent"
              % (name, (churn(name)[2] - base[2]) * 1024.0 / started))

def alive(name):
    r = [l for l in lines(name) if l[0] == "alive"][0]
    return float(r[7]), int(r[9]), int(r[11])

if alive_threads > 0:
    none = alive("none-alive")
    passes = seconds * 1000 / 20
    for name in ("none-alive", "sampling-alive", "sampling-10", "jfr-alive"):
        per_round, sampler, cpu = alive(name)
        extra = ("; sampler %.0f us CPU per pass" % (sampler / passes)) if sampler >= 0 else ""
        print("%-15s %8.2f ms per round (%.2fx), CPU %d ms%s" % (name, per_round, per_round / none[0], cpu, extra))

def parked_growth(name):
    """(resident memory, NMT "Internal") growth in bytes per parked thread."""
    rows = {l[0]: {k: int(v) for k, v in (kv.split("=") for kv in l[1:])} for l in lines(name)
            if l[0] in ("before", "parked")}
    grown = lambda key: (rows["parked"].get(key, 0) - rows["before"].get(key, 0)) * 1024.0 / parked
    return grown("rssKiB") - grown("Native_Memory_Tracking"), grown("Internal")

if parked > 0:
    none_rss, none_internal = parked_growth("none-parked")
    rss, internal = parked_growth("default-parked")
    print("per parked virtual thread: resident memory %.0f B without the agent, %.0f B with its default options "
          "(Native Memory Tracking's own left out); the agent's cost %.0f B, of which %.0f B the VM's "
          "\"Internal\" (its JVMTI state per thread) and %.0f B the rest (the agent's own)"
          % (none_rss, rss, rss - none_rss, internal - none_internal, rss - none_rss - (internal - none_internal)))
PY
