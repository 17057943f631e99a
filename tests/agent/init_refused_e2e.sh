#!/usr/bin/env bash
# End-to-end: when the agent's Java side refuses to start (Core.init answers
# false), the process ends with status -1 through the agent's fatal path,
# which logs why, and not through exit(), which would run the library's
# static destructors under the VM's running threads.
# The refusing Core is the archive's own source with init answering false,
# put on the boot class path ahead of the archive.
# Usage: init_refused_e2e.sh <java> <javac> <libcvpagent.so> <Core.java> <archive classes>
set -u
java="$1"
javac="$2"
agent="$3"
core="$4"
archive="$5"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=$(getent passwd "$(id -u)" | cut -d: -f6)
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/src" "$work/classes"
awk '/public static boolean init\(/ { inInit = 1 }
     inInit && /return true;/ { sub(/return true;/, "return false;"); inInit = 0 }
     { print }' "$core" >"$work/src/Core.java"
grep -q "return false;" "$work/src/Core.java" || fail "no refusing Core made from $core"
"$javac" -nowarn -cp "$archive" -d "$work/classes" "$work/src/Core.java" || fail "cannot compile the refusing Core"

ls "$home/.cvp/log" >"$work/logs-before" 2>/dev/null
(cd "$work" && exec "$java" -Xcheck:jni -Xbootclasspath/a:"$work/classes" "-agentpath:$agent=quiet,tmpdir=$work" \
  -version) >"$work/out" 2>&1 &
jpid=$!
wait "$jpid"
status=$?
log="$home/.cvp/log/$jpid.log"
cp "$log" "$work/log" 2>/dev/null
grep -qx "$jpid.log" "$work/logs-before" || rm -f "$log"
[ "$status" -eq 255 ] || fail "exit status $status, expected 255: $(head -c 500 "$work/out")"
grep -q "error at VMEvents.cpp:[0-9]*: Core.init refused to start the agent" "$work/log" 2>/dev/null ||
  fail "the log does not say why: $(tail -n 3 "$work/log" 2>/dev/null)"
ls "$work"/hs_err_pid* >/dev/null 2>&1 && fail "the VM crashed: $(ls "$work"/hs_err_pid*)"
echo "a refused start ends the process through the fatal path"
