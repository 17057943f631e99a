#!/usr/bin/env bash
# Per-request overhead of J2EE recording: Jetty 9 with one servlet doing one
# H2 query, without the agent, with "sampling,noj2ee" and with "sampling",
# in one run (ratios printed last). Needs libjetty9-java, libservlet-api-java
# and libh2-java (scripts/install-deps.sh).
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
javac --release 11 -encoding UTF-8 -cp "$cp" -d "$classes" "$here/RequestBench.java"
python3 "$here/j2ee_overhead.py" "$build/libcvpagent.so" "$classes:$cp" "$@"
