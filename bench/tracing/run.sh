#!/bin/bash
# Tracing benchmarks: the cost of one traced call against its floor (two JNI
# transitions and two thread-CPU-clock reads) in the same run, then the
# start-up of javac and a Groovy script with no agent, default options,
# sampling and tracing, next to Flight Recorder; whether H2's call tree adds
# up under tracing and sampling (tree_check.py, needs libh2-java) and how far
# the calibration and the traced totals move between identical runs
# (steady_totals.py); javac compiling 236 sources of java.util on Temurin 25
# with and without the VM's exception events (exception_events.py, needs the
# JDK's lib/src.zip).
# Usage: bench/tracing/run.sh BUILD_DIR [JAVA_HOME]
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
jdk=${2:-/usr/lib/jvm/java-17-openjdk-amd64}
here=$(cd "$(dirname "$0")" && pwd)
classes=$(mktemp -d)
trap 'rm -rf "$classes"' EXIT
"$jdk/bin/javac" -cp "$build/classarchive/classes" -d "$classes" "$here/TracedCallBench.java"
echo "== cost per traced call ($jdk)"
"$jdk/bin/java" "-agentpath:$build/libcvpagent.so=dir=$classes,tmpdir=$classes" \
  -cp "$classes:$build/classarchive/classes" TracedCallBench 1000000 9
echo "== start-up"
python3 "$here/startup_modes.py" "$build/libcvpagent.so" --java "$jdk/bin/java" --rounds "${CVP_BENCH_ROUNDS:-5}"
if [ -f /usr/share/java/h2.jar ]; then
  echo "== call tree of an H2 loop"
  "$jdk/bin/javac" -cp /usr/share/java/h2.jar -d "$classes" "$here/H2Loop.java"
  python3 "$here/tree_check.py" "$build/libcvpagent.so" "$here/../../tools/snapshot_reader" \
    "$classes:/usr/share/java/h2.jar" --java "$jdk/bin/java" --queries "${CVP_BENCH_QUERIES:-2000}"
  echo "== the calibration and the traced totals over identical runs"
  python3 "$here/steady_totals.py" "$build/libcvpagent.so" "$here/../../tools/snapshot_reader" \
    "$classes:/usr/share/java/h2.jar" --java "$jdk/bin/java" --runs "${CVP_BENCH_RUNS:-5}" \
    --queries "${CVP_BENCH_QUERIES:-2000}"
fi
temurin=/usr/lib/jvm/temurin-25-jdk-amd64
if [ -f "$temurin/lib/src.zip" ]; then
  echo "== javac and the exception events"
  python3 "$here/exception_events.py" "$build/libcvpagent.so" --jdk "$temurin" --rounds "${CVP_BENCH_ROUNDS:-3}"
fi
