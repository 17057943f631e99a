#!/bin/bash
# Probe benchmarks: the per-call cost of a probe with empty onEnter/onReturn
# on a small hot method against the same method without it (one run), then
# the time of run-time registrations that retransform the loaded classes of
# a mid-size application (H2, about a thousand classes, from libh2-java).
# Usage: bench/probes/run.sh BUILD_DIR [JAVA_HOME]
#   CVP_BENCH_CALLS (default 20000000) and CVP_BENCH_ROUNDS (default 9 and 5)
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
jdk=${2:-/usr/lib/jvm/java-17-openjdk-amd64}
here=$(cd "$(dirname "$0")" && pwd)
archive=$build/classarchive/classes
h2=/usr/share/java/h2.jar
classes=$(mktemp -d)
trap 'rm -rf "$classes"' EXIT
"$jdk/bin/javac" -nowarn -cp "$archive:$h2" -d "$classes" "$here/ProbeCallBench.java" "$here/RegistrationBench.java"
agent="-agentpath:$build/libcvpagent.so=tmpdir=$classes,dir=$classes"
echo "== cost per call of a probed method ($jdk)"
"$jdk/bin/java" "$agent,probe=ProbeCallBench\$EmptyProbe,probe=ProbeCallBench\$ValueProbe,probe=ProbeCallBench\$CountingProbe,probeclasspath=$classes" \
  -cp "$archive:$classes" ProbeCallBench "${CVP_BENCH_CALLS:-20000000}" "${CVP_BENCH_ROUNDS:-9}"
rounds=${CVP_BENCH_ROUNDS:-5}
echo "== run-time registration, H2 without its optional parts loaded ($jdk)"
"$jdk/bin/java" "$agent" -cp "$archive:$classes:$h2" RegistrationBench "$classes" "$rounds" \
  org.h2.fulltext.FullTextLucene,org.h2.util.geometry.JTS "$h2"
echo "== run-time registration, every H2 class loaded (a few cannot be retransformed) ($jdk)"
"$jdk/bin/java" "$agent" -cp "$archive:$classes:$h2" RegistrationBench "$classes" "$rounds" - "$h2"
