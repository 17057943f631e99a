#!/bin/bash
# The agent's own heap per class ever loaded, counted exactly by heaptrack
# rather than read from resident memory: two churn runs (ClassChurn.java) of
# one mode, of ROUNDS_A and ROUNDS_B rounds, each under heaptrack; prints the
# bytes the agent's code still holds at exit, and of them the call tree's
# child index, for each run and per class between the two. The JVM runs with
# -Xint, as heaptrack's unwinder crashes in JIT-compiled frames; the tree and
# the tables the agent builds do not depend on the JIT. A run of 20 rounds
# of 2000 classes takes some minutes under tracing.
#
# Usage: bash bench/churn/heap.sh <build dir> <mode: default|sampling|tracing|alloceach=10>
#          [ROUNDS_A] [ROUNDS_B] [classes per round] [java home]
# (defaults: 10 and 20 rounds of 2000 classes, OpenJDK 17).
#
# Figures (OpenJDK 17, 10 and 20 rounds of 2000 classes; they repeat to
# within a few KB), per class from 20,000 to 40,000 classes, before the
# child index kept only frame numbers and after:
#   tracing       agent 657 -> 624 bytes, of which child index 46 -> 13
#                 (at 40,000 classes the index holds 1,865,990 -> 524,999)
#   alloceach=10  agent 378 -> 361 bytes, of which child index 23 -> 6
#   default       agent 246 bytes, sampling 249 bytes, either way: no parent
#                 grows wide there
set -euo pipefail
build=$(cd "${1:?usage: heap.sh <build dir> <mode> [rounds a] [rounds b] [classes] [java home]}" && pwd)
mode=${2:?mode}
rounds_a=${3:-10}
rounds_b=${4:-20}
classes=${5:-2000}
java_home=${6:-/usr/lib/jvm/java-17-openjdk-amd64}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$java_home/bin/javac" -d "$work" "$here/ClassChurn.java"
options=quiet
[ "$mode" = default ] || options="quiet,$mode"
declare -A agent index
for rounds in "$rounds_a" "$rounds_b"; do
  mkdir -p "$work/snapshots-$rounds"
  heaptrack -o "$work/heap-$rounds" "$java_home/bin/java" -Xint -Xms256m -Xmx256m \
    "-agentpath:$build/libcvpagent.so=$options,dir=$work/snapshots-$rounds" \
    -cp "$work" ClassChurn "$rounds" "$classes" > "$work/run-$rounds.txt" 2>&1 ||
    { cat "$work/run-$rounds.txt"; exit 1; }
  heaptrack_print -f "$work/heap-$rounds.zst" --flamegraph-cost-type leaked -F "$work/leaked-$rounds.txt" > /dev/null
  read -r agent[$rounds] index[$rounds] < <(python3 "$here/heap.py" "$repo" "$work/leaked-$rounds.txt")
  printf "%-14s %7d classes: agent %10d bytes, call-tree child index %9d bytes\n" \
    "$mode" $((rounds * classes)) "${agent[$rounds]}" "${index[$rounds]}"
done
later=$(( (rounds_b - rounds_a) * classes ))
printf "%-14s per class from %d to %d classes: agent %d bytes, child index %d bytes\n" "$mode" \
  $((rounds_a * classes)) $((rounds_b * classes)) \
  $(( (agent[$rounds_b] - agent[$rounds_a]) / later )) $(( (index[$rounds_b] - index[$rounds_a]) / later ))
