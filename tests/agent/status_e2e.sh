#!/usr/bin/env bash
# End-to-end: the telemetry switches among the options reach the agent's
# status bits in a real JVM (the start-up step applies them after parsing).
# Usage: status_e2e.sh <java> <javac> <libcvpagent.so> <PrintStatus.java>
set -u
java="$1"
javac="$2"
agent="$3"
source="$4"
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=$(getent passwd "$(id -u)" | cut -d: -f6)

"$javac" -d "$work" "$source" || { echo "FAIL: cannot compile $source"; exit 1; }

check_status() {  # <options> <expected status>
  ls "$home/.cvp/log" >"$work/logs-before" 2>/dev/null
  "$java" -Xcheck:jni "-agentpath:$agent=tmpdir=$work,$1" -cp "$work" PrintStatus >"$work/out" 2>"$work/err" &
  local jpid=$!
  wait "$jpid"
  local status=$?
  # A log file of an earlier process with the same pid is not ours.
  grep -qx "$jpid.log" "$work/logs-before" || rm -f "$home/.cvp/log/$jpid.log"
  [ "$status" -eq 0 ] || { echo "FAIL: '$1': exit status $status: $(head -c 500 "$work/err")"; failures=$((failures + 1)); return; }
  local line
  line=$(grep '^status=' "$work/out")
  [ "$line" = "status=$2" ] || { echo "FAIL: '$1': $line, expected status=$2"; failures=$((failures + 1)); }
}

# Stack telemetry is 512 and exception telemetry 1024; both start on.
check_status "quiet" 1536
check_status "disablestacktelemetry" 1024
check_status "disableexceptiontelemetry" 512
check_status "disableall" 0

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "telemetry switches reach the status"
