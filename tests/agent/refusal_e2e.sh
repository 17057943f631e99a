#!/usr/bin/env bash
# End-to-end: a JVM started with a bad agent option (or "help") does not start.
# The refusal goes to standard error with the usage text ("help": the usage
# text alone, on standard output), and the process exits with status 1
# before any Java code runs.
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
  [ ! -s "$work/out" ] || fail "'$1': standard output is not empty: $(head -c 300 "$work/out")"
  # After the line that names the log file, when the log is opened for it.
  line=$(grep -n 'Cannot start' "$work/err")
  case "$line" in
    [0-9]*":[Corvane Java Profiler 9.0.8] ["*"]: Cannot start: invalid option: $2") ;;
    *) fail "'$1': the refusal on standard error is '$line'" ;;
  esac
  tail -n +$((${line%%:*} + 1)) "$work/err" >"$work/usage-after-refusal"
  cmp -s "$work/usage-after-refusal" "$work/usage" || fail "'$1': usage text after the refusal differs"
  if grep -q 'version' "$work/err"; then fail "'$1': the VM went on to run"; fi
}

run help
[ "$status" -eq 1 ] || fail "help: exit status $status, expected 1"
cp "$work/out" "$work/usage"
[ "$(sed -n 2p "$work/usage")" = "Corvane Java Profiler 9.0.8 JVMTI agent usage: -agentpath:<path to agent library>=[<option>, ...]" ] ||
  fail "help: line 2 is '$(sed -n 2p "$work/usage")'"
for option in dir=. samplingperiod= filters= walltimespec= sessionname= tmpdir= port= delay=-1; do
  grep -q "^$option" "$work/usage" || fail "help: '$option' is not listed"
done
if grep -q 'version' "$work/err"; then fail "help: the VM went on to run"; fi

not_a_directory="$work/a-file"
touch "$not_a_directory"
check_refusal "bogus" "bogus"
check_refusal "sampling,port=0" "'port' value is invalid: port=0; 'port' takes a whole number from 1 to 65535"
check_refusal "sampling,samplingperiod=abc" \
  "sampling period is invalid: samplingperiod=abc; 'samplingperiod' takes a whole number of 1 or more"
check_refusal "tracing,sampling" "'tracing' cannot be used in combination with 'sampling'"
check_refusal "quiet,dir=$not_a_directory" \
  "'dir' value is invalid: dir=$not_a_directory: $not_a_directory is not a directory; 'dir' takes a directory that exists or can be made, and that this user can write to"
check_refusal "sampling,dir=$work/snap,shots" \
  "shots (the options are split at every comma, so the value of 'dir=$work/snap' ended there: no value can hold a comma)"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all refusals as expected"
