#!/usr/bin/env bash
# What a memory snapshot costs, in two parts (both by default):
#
# time: HeapDumpApp (tests/snapshot/heap) builds N objects with eleven
# primitive fields and three references each (N = 10,000,000 by default:
# 110 million primitive values), captures a memory snapshot through the
# agent, then writes an HPROF dump with the HotSpot diagnostic bean, in one
# run. Printed: both times and their ratio (goal: the agent at most 1.5x the
# JVM), the CPU time each took (all threads but the program's own busy one)
# and their ratio, the application's pause during each (the longest stall
# of a busy thread), both file sizes, and the growth of the process's
# resident memory across the agent's capture.
#
# memory: N small linked objects kept until exit, under ParallelGC: the
# process's peak resident size without the agent and with onexit=memory,
# and the VM's own native memory at the end of the capture by Native Memory
# Tracking (memory_cost.py).
#
# Usage: bash bench/heapdump/run.sh [build-dir] [objects] [java] [time|memory|all]
#   e.g. bash bench/heapdump/run.sh build 10000000 /usr/lib/jvm/temurin-25-jdk-amd64/bin/java time
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
count="${2:-10000000}"
java="${3:-/usr/lib/jvm/java-17-openjdk-amd64/bin/java}"
part="${4:-all}"
case "$part" in
  time | memory | all) ;;
  *) echo "usage: run.sh [build-dir] [objects] [java] [time|memory|all]" >&2; exit 2 ;;
esac
javac="$(dirname "$java")/javac"
work="$(mktemp -d /tmp/cvp-heapdump-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
"$javac" -g -d "$work/classes" "$root/tests/snapshot/heap/HeapDumpApp.java"
echo "$java, $count objects; load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"

if [ "$part" != memory ]; then
heap_mb=$(( count * 200 / 1000000 + 1024 ))
"$java" -XX:+UseSerialGC -Xms${heap_mb}m -Xmx${heap_mb}m "-agentpath:$build/libcvpagent.so=quiet" \
  -cp "$work/classes" HeapDumpApp "$work" large "$count"
python3 - "$work" "$count" <<'PY'
import os, sys
work, count = sys.argv[1], int(sys.argv[2])
r = dict(line.split("=", 1) for line in open(os.path.join(work, "large.txt")).read().split())
if r["result"] != "null":
    sys.exit("capture failed: " + r["result"])
agent, hprof = int(r["agentMs"]), int(r["hprofMs"])
snap = os.path.getsize(os.path.join(work, "large.snapshot"))
hp = os.path.getsize(os.path.join(work, "large.hprof"))
print("objects               %d (+ the JVM's own)" % count)
print("agent capture         %7d ms   pause %7s ms   file %6.0f MB" % (agent, r["agentPauseMs"], snap / 1e6))
print("JVM heap dump (HPROF) %7d ms   pause %7s ms   file %6.0f MB" % (hprof, r["hprofPauseMs"], hp / 1e6))
print("ratio agent/JVM       %.2f (goal <= 1.5)" % (agent / max(hprof, 1)))
# CPU time of the process but the ticker: on a machine busy with other work
# it says more than the times above, which then depend on the scheduler.
agent_cpu, hprof_cpu = int(r["agentCpuMs"]), int(r["hprofCpuMs"])
print("CPU time              agent %d ms, JVM %d ms, ratio %.2f" % (agent_cpu, hprof_cpu, agent_cpu / max(hprof_cpu, 1)))
print("resident memory growth across the capture: %.0f MB" % (int(r["agentRssGrowthKb"]) / 1024))
PY
rm -f "$work/large.snapshot" "$work/large.hprof"
fi

if [ "$part" != time ]; then
  python3 "$here/memory_cost.py" "$java" "$build/libcvpagent.so" "$work" "$count"
fi
