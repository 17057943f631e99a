#!/usr/bin/env bash
# What a memory snapshot costs, in two parts (both by default):
#
# time: rounds.py. For every JDK and heap size, rounds of three JVMs in a
# rotated order, each building the same heap (HeapDumpBench.java: nodes with
# eleven primitive fields and three references, SerialGC) and taking one
# snapshot: the agent's (Core.captureMemorySnapshot), the reference agent's
# (HeapFloorAgent.cpp: only the JVMTI work any such snapshot needs) and the
# JVM's own heap dump. Printed: median times, the agent's ratios to the
# reference agent (goal <= 1.3) and to the JVM's dump, CPU times, peak
# resident memory, the agent's time between its progress points, the load.
# The files go to /dev/shm when it exists (a disk shared with other work
# makes write times noisier than the work measured), else to /tmp;
# CVP_BENCH_DIR names another directory.
#
# memory: N small linked objects kept until exit, under ParallelGC: the
# process's peak resident size without the agent and with onexit=memory,
# and the VM's own native memory at the end of the capture by Native Memory
# Tracking (memory_cost.py).
#
# Usage: bash bench/heapdump/run.sh [build-dir] [time|memory|all] [objects,...] [java,...] [rounds]
#   defaults: all, 2000000,5000000 objects (10000000 for memory), OpenJDK 17 and Temurin 25
#   (those installed), 3 rounds
#   e.g. bash bench/heapdump/run.sh build time 5000000 /usr/lib/jvm/temurin-25-jdk-amd64/bin/java 5
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
part="${2:-all}"
case "$part" in
  time | memory | all) ;;
  *) echo "usage: run.sh [build-dir] [time|memory|all] [objects,...] [java,...] [rounds]" >&2; exit 2 ;;
esac
javas="${4:-}"
if [ -z "$javas" ]; then
  for home in /usr/lib/jvm/java-17-openjdk-amd64 /usr/lib/jvm/temurin-25-jdk-amd64; do
    [ -x "$home/bin/java" ] && javas="${javas:+$javas,}$home/bin/java"
  done
fi
rounds="${5:-3}"
cmake --build "$build" -j3 --target cvpagent heapfloor >/dev/null
first_java="${javas%%,*}"
javac="$(dirname "$first_java")/javac"
out="${CVP_BENCH_DIR:-}"
if [ -z "$out" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then out=/dev/shm; else out=/tmp; fi
fi
work="$(mktemp -d "$out/cvp-heapdump-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

if [ "$part" != memory ]; then
  "$javac" --release 11 -d "$work/bench-classes" "$here/HeapDumpBench.java"
  python3 "$here/rounds.py" "$build/libcvpagent.so" "$build/bench/heapdump/libheapfloor.so" "$work/bench-classes" \
    "$work" --java "$javas" --objects "${3:-2000000,5000000}" --rounds "$rounds"
fi

if [ "$part" != time ]; then
  "$javac" -g -d "$work/classes" "$root/tests/snapshot/heap/HeapDumpApp.java"
  IFS=, read -r -a memory_javas <<< "$javas"
  IFS=, read -r -a counts <<< "${3:-10000000}"
  for java in "${memory_javas[@]}"; do
    for count in "${counts[@]}"; do
      echo "$java, $count objects; load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
      python3 "$here/memory_cost.py" "$java" "$build/libcvpagent.so" "$work" "$count"
    done
  done
fi
