#!/bin/bash
# Native memory per started thread, with and without the agent.
#
# Starts THREADS short-lived threads (16 at a time, each spinning ~100 us so
# that the sampler sees some of them) in one JVM per configuration: no
# agent, the agent without sampling, the agent with sampling, and the agent
# with sampling and a single malloc arena. Each JVM reports its resident
# size and the VM's own native memory (NMT summary) after a warm-up of a
# tenth of THREADS and at four checkpoints; the script prints the growth per
# thread over the whole run and over its second half (the steady state,
# after allocator arenas and table capacities have settled).
#
# Usage: bash bench/memory/run.sh <build dir> [THREADS] [java home]
#
# Figures of 200,000 threads on OpenJDK 17, 8 busy cores (RSS per thread,
# whole run / last 50,000 threads; the VM's NMT total moved by less than
# 2 B per thread in every run):
#   no agent (100,000 threads)      50 B /  2 B
#   agent, no sampling             193 B / 34 B
#   agent, sampling                185 B / 35 B
#   agent, sampling, one arena      66 B / 32 B
# The early growth is glibc's per-thread malloc arenas filling up (each new
# thread allocates its ThreadInfo and name on its own arena); it levels
# off. What stays per thread is its row in the "thread" table with its
# name, kept on purpose: snapshots list every thread that ever ran.
set -euo pipefail
build=${1:?usage: run.sh <build dir> [threads] [java home]}
threads=${2:-200000}
java_home=${3:-/usr/lib/jvm/java-17-openjdk-amd64}
here=$(cd "$(dirname "$0")" && pwd)
lib=$(cd "$build" && pwd)/libcvpagent.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$java_home/bin/javac" -d "$work" "$here/ThreadChurn.java"

run() {  # name, extra environment, agent options (empty: no agent)
  local name=$1 env=$2 options=$3 agent=()
  [ -n "$options" ] && agent=("-agentpath:$lib=$options")
  env $env "$java_home/bin/java" "${agent[@]}" -Xms64m -Xmx64m -XX:+AlwaysPreTouch \
    -XX:NativeMemoryTracking=summary -cp "$work" ThreadChurn "$threads" 16 100 > "$work/$name.txt" &
  local pid=$!
  wait $pid
  rm -f "$HOME/.cvp/log/$pid.log"
}

run none "" "" &
run agent "" quiet &
run sampling "" quiet,sampling &
run sampling-arena1 MALLOC_ARENA_MAX=1 quiet,sampling &
wait

for name in none agent sampling sampling-arena1; do
  python3 - "$name" "$work/$name.txt" <<'PY'
import sys
name, path = sys.argv[1:]
rows = []
for line in open(path):
    if line.startswith("threads="):
        rows.append({k: int(v) for k, v in (kv.split("=") for kv in line.split())})
def nmt(r):
    return sum(v for k, v in r.items() if k not in ("threads", "rss_kb", "Native_Memory_Tracking"))
def per_thread(a, b, key):
    n = b["threads"] - a["threads"]
    return 1024.0 * (key(b) - key(a)) / n
first, mid, last = rows[0], rows[len(rows) // 2], rows[-1]
rss = lambda r: r["rss_kb"]
print("%-16s RSS %6d -> %6d KB; per thread: RSS %6.1f B (second half %6.1f B), VM NMT %6.1f B (second half %6.1f B)"
      % (name, first["rss_kb"], last["rss_kb"], per_thread(first, last, rss), per_thread(mid, last, rss),
         per_thread(first, last, nmt), per_thread(mid, last, nmt)))
PY
done
