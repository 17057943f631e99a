#!/usr/bin/env bash
# End-to-end: a JVM started with a bad agent option (or "help") does not start.
# The refusal goes to standard output with the usage text, and the process
# exits with status 1 before any Java code runs.
# Usage: refusal_e2e.sh <java> <libcvpagent.so>
set -u
java="$1"
agent="$2"
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run <options> -> fills $work/out, $work/err, $status
# The refusal is also logged to <home>/.cvp/log/<pid>.log; that file is
# removed so that test runs leave nothing in the user's home.
home=$(getent passwd "$(id -u)" | cut -d: -f6)
run() {
  ls "$home/.cvp/log" >"$work/logs-before" 2>/dev/null
  "$java" -Xcheck:jni "-agentpath:$agent=$1" -version >"$work/out" 2>"$work/err" &
  local jpid=$!
  wait "$jpid"
  status=$?
  # A file of an earlier process with the same pid is not ours.
  grep -qx "$jpid.log" "$work/logs-before" || rm -f "$home/.cvp/log/$jpid.log"
}

check_refusal() {  # <options> <message>
  run "$1"
  [ "$status" -eq 1 ] || fail "'$1': exit status $status, expected 1"
  first=$(head -n 1 "$work/out")
  case "$first" in
    "[Corvane Java Profiler 9.0.8] ["*"]: Cannot start: invalid option: $2") ;;
    *) fail "'$1': first line is '$first'" ;;
  esac
  tail -n +2 "$work/out" >"$work/usage-after-refusal"
  cmp -s "$work/usage-after-refusal" "$work/usage" || fail "'$1': usage text after the refusal differs"
  if grep -q 'version' "$work/err"; then fail "'$1': the VM went on to run"; fi
}

run help
[ "$status" -eq 1 ] || fail "help: exit status $status, expected 1"
cp "$work/out" "$work/usage"
[ "$(wc -l <"$work/usage")" -eq 60 ] || fail "help: usage has $(wc -l <"$work/usage") lines, expected 60"
[ "$(sed -n 2p "$work/usage")" = "Corvane Java Profiler 9.0.8 JVMTI agent usage: -agentpath:<path to agent library>=[<option>, ...]" ] ||
  fail "help: line 2 is '$(sed -n 2p "$work/usage")'"
if grep -q 'version' "$work/err"; then fail "help: the VM went on to run"; fi

check_refusal "bogus" "bogus"
check_refusal "sampling,port=0" "'port' value is invalid"
check_refusal "tracing,sampling" "'tracing' cannot be used in combination with 'sampling'"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all refusals as expected"
