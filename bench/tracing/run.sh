#!/bin/bash
# Tracing benchmarks: the cost of one traced call against its floor (two JNI
# transitions and two thread-CPU-clock reads) in the same run, then the
# start-up of javac and a Groovy script with no agent, default options,
# sampling and tracing, next to Flight Recorder.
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
