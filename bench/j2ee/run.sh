#!/usr/bin/env bash
# J2EE recording on real programs, in one run each (ratios printed last):
# 1. JdbcBench: point lookups, inserts and a join on in-memory H2 through
#    the program's own methods, under no agent, the idle agent, "disablej2ee",
#    "sampling", "sampling,noj2ee", "sampling,disablej2ee" and the Flight
#    Recorder (jdbc_overhead.py; Temurin 25 unless JDBC_JAVA is set).
# 2. RequestBench: Jetty 9 with one servlet doing one H2 query, without the
#    agent, with "sampling,noj2ee" and with "sampling" (j2ee_overhead.py).
# Needs libjetty9-java, libservlet-api-java and libh2-java
# (scripts/install-deps.sh).
# Usage: bench/j2ee/run.sh [BUILD_DIR] [j2ee_overhead.py options...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift || true
cmake -S "$here/../.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target cvpagent >/dev/null
jars=/usr/share/java
cp="$jars/servlet-api.jar:$jars/jetty9-server.jar:$jars/jetty9-servlet.jar:$jars/jetty9-http.jar:$jars/jetty9-io.jar"
cp="$cp:$jars/jetty9-util.jar:$jars/jetty9-security.jar:$jars/h2.jar"
classes=$(mktemp -d)
trap 'rm -rf "$classes"' EXIT
javac --release 11 -encoding UTF-8 -cp "$cp" -d "$classes" "$here/RequestBench.java" "$here/JdbcBench.java"
python3 "$here/jdbc_overhead.py" "$build/libcvpagent.so" "$classes:$jars/h2.jar" \
  --java "${JDBC_JAVA:-/usr/lib/jvm/temurin-25-jdk-amd64/bin/java}"
python3 "$here/j2ee_overhead.py" "$build/libcvpagent.so" "$classes:$cp" "$@"
