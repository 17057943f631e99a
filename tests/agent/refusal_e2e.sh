#!/usr/bin/env bash
# End-to-end: a JVM started with a bad agent option (or "help") does not start.
# The refusal goes to standard error with the usage text ("help": the usage
# text alone, on standard output), and the process exits with status 1
# before any Java code runs.
#
# Each case is a JVM of its own, and "help" runs first (the others compare
# the usage text with its). The others run $parallel at a time: under the
# sanitizers a JVM's start takes seconds, and one after the other they took
# 53 s beside other work. Each case says when it is done and how long it
# took, so that a run stopped by its time limit shows where it was; a JVM
# that has not ended after $jvm_limit s is a failure of its case.
# Usage: refusal_e2e.sh <java> <libcvpagent.so>
set -u
java="$1"
agent="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
parallel=$(nproc)
[ "$parallel" -le 4 ] || parallel=4
jvm_limit=120

# Inside a case: its directory, and its failures (one line each) in a file
# there, as the cases run in subshells of their own.
case_dir=$work/help
mkdir "$case_dir"
fail() {
  echo "FAIL: $*"
  echo "$*" >>"$case_dir/failures"
}

# run <options> -> fills $case_dir/out, $case_dir/err, $status
# The refusal is also logged to <home>/.cvp/log/<pid>.log; that file is
# removed so that test runs leave nothing in the user's home.
home=$(getent passwd "$(id -u)" | cut -d: -f6)
run() {
  ls "$home/.cvp/log" >"$case_dir/logs-before" 2>/dev/null
  "$java" -Xcheck:jni "-agentpath:$agent=$1" -version >"$case_dir/out" 2>"$case_dir/err" &
  local jpid=$!
  # Gone as soon as the JVM is.
  { timeout "$jvm_limit" tail --pid="$jpid" -f /dev/null || kill -KILL "$jpid"; } >/dev/null 2>&1 &
  wait "$jpid"
  status=$?
  [ "$status" -ne 137 ] || fail "'$1': the JVM had not ended after $jvm_limit s"
  # A file of an earlier process with the same pid is not ours.
  grep -qx "$jpid.log" "$case_dir/logs-before" || rm -f "$home/.cvp/log/$jpid.log"
}

check_refusal() {  # <options> <message> [glob: the message is a pattern]
  run "$1"
  [ "$status" -eq 1 ] || fail "'$1': exit status $status, expected 1"
  [ ! -s "$case_dir/out" ] || fail "'$1': standard output is not empty: $(head -c 300 "$case_dir/out")"
  # After the line that names the log file, when the log is opened for it.
  line=$(grep -n 'Cannot start' "$case_dir/err")
  local said=${line#*: Cannot start: invalid option: }
  if [ "${3:-}" = glob ]; then
    # shellcheck disable=SC2053
    [[ $said == $2 ]] || fail "'$1': the refusal on standard error is '$line'"
  elif [ "$said" != "$2" ]; then
    fail "'$1': the refusal on standard error is '$line'"
  fi
  case "$line" in
    [0-9]*":[Corvane Java Profiler 9.0.8] ["*"]: Cannot start: invalid option: "*) ;;
    *) fail "'$1': the refusal on standard error is '$line'" ;;
  esac
  tail -n +$((${line%%:*} + 1)) "$case_dir/err" >"$case_dir/usage-after-refusal"
  cmp -s "$case_dir/usage-after-refusal" "$work/usage" || fail "'$1': usage text after the refusal differs"
  if grep -q 'version' "$case_dir/err"; then fail "'$1': the VM went on to run"; fi
}

# A refusal of the start-up that is no option's own (the class archive's):
# its line on standard error, without the usage text.
check_startup_refusal() {  # <options> <message>
  run "$1"
  [ "$status" -eq 1 ] || fail "'$1': exit status $status, expected 1"
  line=$(grep 'Cannot start' "$case_dir/err")
  case "$line" in
    "[Corvane Java Profiler 9.0.8] ["*"]: Cannot start: $2") ;;
    *) fail "'$1': the refusal on standard error is '$line'" ;;
  esac
  if grep -q 'agent usage' "$case_dir/err"; then fail "'$1': the usage text follows a refusal of no option"; fi
  if grep -q 'version' "$case_dir/err"; then fail "'$1': the VM went on to run"; fi
}

# launch <check> <options> <message...>: the case in the background, once
# fewer than $parallel others run; it says when it is done.
cases=0
running=0
launch() {
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
  cases=$((cases + 1))
  case_dir=$work/case-$cases
  mkdir "$case_dir"
  (
    started=$SECONDS
    "$@"
    local shown=$2
    [ ${#shown} -le 100 ] || shown="${shown:0:100}..."
    if [ -s "$case_dir/failures" ]; then
      echo "done, failed: '$shown' ($((SECONDS - started)) s)"
    else
      echo "ok: '$shown' ($((SECONDS - started)) s)"
    fi
  ) &
  running=$((running + 1))
}

echo "the usage text, then $(grep -c '^ *launch check_' "$0") refusals, $parallel at a time"
started=$SECONDS
run help
[ "$status" -eq 1 ] || fail "help: exit status $status, expected 1"
cp "$case_dir/out" "$work/usage"
[ "$(sed -n 2p "$work/usage")" = "Corvane Java Profiler 9.0.8 JVMTI agent usage: -agentpath:<path to agent library>=[<option>, ...]" ] ||
  fail "help: line 2 is '$(sed -n 2p "$work/usage")'"
for option in dir=. samplingperiod= filters= walltimespec= sessionname= tmpdir= port= delay=-1; do
  grep -q "^$option" "$work/usage" || fail "help: '$option' is not listed"
done
if grep -q 'version' "$case_dir/err"; then fail "help: the VM went on to run"; fi
echo "ok: help ($((SECONDS - started)) s)"
wait  # its JVM's watch too, before the cases count their own

not_a_directory="$work/a-file"
touch "$not_a_directory"
launch check_refusal "bogus" "bogus"
# A number outside its option's range: the refusal says which end it passed.
launch check_refusal "sampling,port=0" \
  "'port' value is invalid: port=0: 0 is less than 1, the least it takes; 'port' takes a whole number from 1 to 65535"
launch check_refusal "sampling,samplingperiod=abc" \
  "sampling period is invalid: samplingperiod=abc: abc is no whole number; 'samplingperiod' takes a whole number of milliseconds from 1 to 3600000"
# Numbers too big for their option: refused, not taken as another.
launch check_refusal "sampling,samplingperiod=99999999999999999999" \
  "sampling period is invalid: samplingperiod=99999999999999999999: 99999999999999999999 is more than 3600000, the most it takes; 'samplingperiod' takes a whole number of milliseconds from 1 to 3600000"
launch check_refusal "sampling,samplingperiod=2147483648" \
  "sampling period is invalid: samplingperiod=2147483648: 2147483648 is more than 3600000, the most it takes; 'samplingperiod' takes a whole number of milliseconds from 1 to 3600000"
launch check_refusal "alloceach=2147483648" \
  "'alloceach' value is invalid: alloceach=2147483648: 2147483648 is more than 2147483647, the most it takes; 'alloceach' takes a whole number from 1 to 2147483647"
launch check_refusal "allocsizelimit=99999999999" \
  "'allocsizelimit' value is invalid: allocsizelimit=99999999999: 99999999999 is more than 2147483647, the most it takes; 'allocsizelimit' takes a whole number of bytes from 0 to 2147483647"
launch check_refusal "telemetrylimit=8761" \
  "'telemetrylimit' value is invalid: telemetrylimit=8761: 8761 is more than 8760, the most it takes; 'telemetrylimit' takes a whole number of hours from 1 to 8760"
launch check_refusal "telemetrylimit=0" \
  "'telemetrylimit' value is invalid: number of hours should not be less than 1: telemetrylimit=0: 0 is less than 1, the least it takes; 'telemetrylimit' takes a whole number of hours from 1 to 8760"
launch check_refusal "periodicperf=604801" \
  "'periodicperf' value is invalid: periodicperf=604801: 604801 is more than 604800, the most it takes; 'periodicperf' takes a whole number of seconds from 1 to 604800"
launch check_refusal "periodicmem=604801" \
  "'periodicmem' value is invalid: periodicmem=604801: 604801 is more than 604800, the most it takes; 'periodicmem' takes a whole number of seconds from 1 to 604800"
launch check_refusal "probetablelengthlimit=2147483648" \
  "'probetablelengthlimit' value is invalid: probetablelengthlimit=2147483648: 2147483648 is more than 2147483647, the most it takes; 'probetablelengthlimit' takes a whole number of rows from 1 to 2147483647"
# An empty text stands for nothing: not the default directory, not a
# session named "Application".
launch check_refusal "sampling,dir=" \
  "'dir' value is invalid: dir=: nothing follows '='; 'dir' takes a directory that exists or can be made, and that this user can write to"
launch check_refusal "sessionname=,onexit=snapshot" \
  "'sessionname' value is invalid: sessionname=: nothing follows '='; 'sessionname' takes a name of one character or more"
launch check_refusal "tracing,sampling" "'tracing' cannot be used in combination with 'sampling'"
launch check_refusal "quiet,dir=$not_a_directory" \
  "'dir' value is invalid: dir=$not_a_directory: $not_a_directory is not a directory; 'dir' takes a directory that exists or can be made, and that this user can write to"
# Directories that no stat finds and that cannot be made all the same.
takes_dir="'dir' takes a directory that exists or can be made, and that this user can write to"
ln -s "$work/nowhere" "$work/dangling"
ln -s "$work/loop" "$work/loop"
long_name=$(printf 'n%.0s' $(seq 256))
long_path=$work
while [ ${#long_path} -lt 4200 ]; do long_path="$long_path/$(printf 'p%.0s' $(seq 200))"; done
launch check_refusal "onexit=snapshot,dir=$work/dangling" \
  "'dir' value is invalid: dir=$work/dangling: $work/dangling is a symbolic link that leads nowhere (No such file or directory); $takes_dir"
launch check_refusal "onexit=snapshot,dir=$work/loop" \
  "'dir' value is invalid: dir=$work/loop: $work/loop cannot be looked up (Too many levels of symbolic links); $takes_dir"
launch check_refusal "onexit=snapshot,dir=$work/$long_name" \
  "'dir' value is invalid: dir=$work/$long_name: $work/$long_name cannot be looked up (Filename too long); $takes_dir"
launch check_refusal "onexit=snapshot,dir=$long_path" \
  "'dir' value is invalid: dir=$long_path: $long_path cannot be looked up (Filename too long); $takes_dir"
# A path of 4,042 bytes is a path, but the exit snapshot's name would take
# it past the 4,095 bytes the system takes (the name's length depends on the
# pid, which the refusal's own numbers give).
room_path=$work/room
while [ ${#room_path} -lt 3800 ]; do room_path="$room_path/$(printf 'r%.0s' $(seq 200))"; done
room_path="$room_path/$(printf 'e%.0s' $(seq $((4042 - ${#room_path} - 1))))"
launch check_refusal "onexit=snapshot,dir=$room_path" \
  "'dir' value is invalid: dir=$room_path: a snapshot written at exit may take a name of [0-9][0-9] characters there (with the temporary name it is written under first): its path would be 41[0-9][0-9] bytes, over the 4095 a path may have (the directory may have [0-9][0-9][0-9][0-9] at most); $takes_dir" glob
if [ -d /sys/kernel ]; then
  # access() lets root write anywhere; sysfs takes no file all the same. The
  # reason is the system's, as a file made there gets it.
  sys_reason=$(python3 -c 'import os
try:
    os.close(os.open("/sys/.cvp-refusal-test", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
    os.unlink("/sys/.cvp-refusal-test")
    print("")
except OSError as e:
    print(e.strerror)')
  if [ -n "$sys_reason" ]; then
    launch check_refusal "onexit=snapshot,dir=/sys/cvp-refusal-test" \
      "'dir' value is invalid: dir=/sys/cvp-refusal-test: /sys/cvp-refusal-test cannot be made: /sys cannot be written to ($sys_reason); $takes_dir"
  fi
fi
# A filter file named must be read; the built-in filters do not stand in.
takes_file="a regular file that this user can read, named by its path or by CVPQUOTED and the path's bytes in hexadecimal"
launch check_refusal "tracing,filters=/nonexistent/f" \
  "'filters' value is invalid: filters=/nonexistent/f: /nonexistent/f cannot be read (No such file or directory); 'filters' takes $takes_file"
launch check_refusal "tracing,filters=CVPQUOTED2f6e6f6e6" \
  "'filters' value is invalid: filters=CVPQUOTED2f6e6f6e6: CVPQUOTED is not followed by whole bytes in hexadecimal; 'filters' takes $takes_file"
# Nothing around the commas is trimmed: a blank after a value is no part
# of the path.
launch check_refusal "sampling,dir=$work/spaced " \
  "'dir=$work/spaced ' has a blank at its end (the options are split at every comma and nothing is trimmed: an item or a value with a blank before or after it is no option)"
launch check_refusal "sampling,dir=$work/snap,shots" \
  "shots (the options are split at every comma, so the value of 'dir=$work/snap' ended there: no value can hold a comma)"

# The class archive's directory from tmpdir=, where other users could
# replace it: the refusal says why, and that tmpdir= named it.
mkdir "$work/open"
chmod 0777 "$work/open"
address=$(grep '^https://' "$work/usage")
launch check_startup_refusal "tmpdir=$work/open" \
  "unsafe directory for the class archive: $work/open (writable by other users and not sticky: another user could replace the archive); it is the directory that 'tmpdir' names (see $address)"

wait
failures=$(cat "$work"/*/failures 2>/dev/null | wc -l)
if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all $cases refusals as expected"
