#!/bin/bash
# Class churn over a long run: ROUNDS rounds of CLASSES classes, each defined
# through a fresh class loader, run twice and unloaded at the round's end
# (ClassChurn.java), in one JVM per configuration, all at once so that they
# share the same minutes of the machine: no agent, default options,
# sampling, tracing and alloceach=10, each agent run also with
# onexit=snapshot. Prints each fifth's wall time with its ratio to the same
# fifth without the agent and the last fifth against the first (a cost that
# grows with the classes ever loaded shows as a growing ratio), the exit
# time (last line of main to the process's end) against no agent, and the
# agent's own memory per class loaded: the growth from the first fifth's end
# to the last's of resident memory less what the JVM's native memory
# tracking counts, against the same growth without the agent.
# Then one more run, default options, on its own: a defining thread churns
# while the main thread takes a performance snapshot after the first round and
# after the last but one, and the longest the definer was held during each
# capture is printed next to its longest gap outside captures.
#
# Usage: bash bench/churn/run.sh <build dir> [ROUNDS] [CLASSES] [java home]
# (defaults: 50 rounds of 2000 classes, OpenJDK 17; -Xms/-Xmx256m). A quick
# run: bash bench/churn/run.sh build 10 500
#
# Figures of the default run (100,000 classes), five JVMs at once on 8 cores
# shared with other work (load average 12 to 20), before the wide-parent
# index, the queue and drain rework and the leaner method index, and after:
#                                 OpenJDK 17          Temurin 25
#   tracing, last/first fifth     1.72 -> 0.47        1.42 -> 0.63
#   alloceach=10, last/first      0.50 -> 0.63        0.93 -> 0.27
#   exit with a snapshot, default +4.96 s -> +0.38 s  +5.43 s -> +0.25 s
#   definer held by a capture at
#   2,000 / 98,000 unloads        30 / 2989 ms ->     114 / 1619 ms ->
#                                 46 / 230 ms         41 / 104 ms
#   agent memory per class, default (OpenJDK 17)  490 -> 304 bytes
# The first fifth includes the JIT's warm-up; the machine's load moved the
# fifths of every run, the run without the agent too, by up to 1.5x.
set -euo pipefail
build=$(cd "${1:?usage: run.sh <build dir> [rounds] [classes] [java home]}" && pwd)
rounds=${2:-50}
classes=${3:-2000}
java_home=${4:-/usr/lib/jvm/java-17-openjdk-amd64}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$java_home/bin/javac" -d "$work" "$here/ClassChurn.java"
python3 "$here/churn.py" --java "$java_home/bin/java" --agent "$build/libcvpagent.so" --classes "$work" \
  --work "$work" --rounds "$rounds" --per-round "$classes"
