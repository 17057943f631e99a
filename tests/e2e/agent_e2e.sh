#!/usr/bin/env bash
# End-to-end tests of the agent's start-up on a real JVM.
# Usage: agent_e2e.sh <case> <java home> <libcvpagent.so> <test classes> [<refusal script>]
#
# Every run uses -Xcheck:jni with bytecode verification on for all classes
# (the agent's own included); a JNI warning, a crash or an unexpected exit
# status fails the case. The agent's log file is read where the agent writes
# it (<home from the password database>/.cvp/log/<pid>.log) and removed.
set -u
case_name="$1"
java_home="$2"
agent="$3"
classes="$4"
refusal_script="${5:-}"
java="$java_home/bin/java"
home=$(getent passwd "$(id -u)" | cut -d: -f6)
work=$(mktemp -d)
logs=()
failures=0

cleanup() {
  for f in "${logs[@]}"; do rm -f "$f"; done
  chmod -R u+rwx "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$case_name, $(basename "$java_home")]: $*"
  failures=$((failures + 1))
}

# run <agent options> <main class> [args...]: fills $work/out, $work/err,
# $status, $pid and $log (the agent's log file of that process).
run_with() {
  local agent_args=("$1"); shift
  # Process ids come round again, and the agent appends to an existing log
  # file of its pid: remember the sizes of the files already there.
  (cd "$home/.cvp/log" 2>/dev/null && stat -c '%n %s' -- *.log 2>/dev/null) >"$work/log-sizes"
  "$java" -Xcheck:jni -Xverify:all "${agent_args[@]}" -cp "$classes" "$@" >"$work/out" 2>"$work/err" &
  local jpid=$!
  wait "$jpid"
  status=$?
  # The launcher is the JVM process; a program that never ran (a refused
  # start) prints no PID line but still leaves a log.
  pid=$(awk '/^PID /{print $2; exit}' "$work/out")
  [ -n "$pid" ] || pid=$jpid
  log="$home/.cvp/log/$pid.log"
  local old
  old=$(awk -v f="$pid.log" '$1 == f {print $2}' "$work/log-sizes")
  # Only a file this process created is removed at the end.
  [ -n "$pid" ] && [ -z "$old" ] && logs+=("$log")
  if [ -n "$pid" ] && [ -n "$old" ] && [ -f "$log" ]; then
    tail -c +"$((old + 1))" "$log" >"$work/own.log"
    log="$work/own.log"
  fi
}
run() {
  local options="$1"; shift
  run_with "-agentpath:$agent=$options" "$@"
}

expect_clean_run() {  # <what>
  [ "$status" -eq 0 ] || fail "$1: exit status $status"
  grep -q '^E2E-DONE$' "$work/out" || fail "$1: program did not finish: $(tail -n 3 "$work/out")"
  if grep -qi 'warning' "$work/out" "$work/err"; then
    fail "$1: JVM warnings: $(grep -hi 'warning' "$work/out" "$work/err" | head -n 3)"
  fi
  if ls hs_err_pid*.log >/dev/null 2>&1; then fail "$1: VM crash report"; fi
}

vm_line_count() {
  grep -cE '\]: JVMTI [0-9a-f]{8}; .*; Linux; 64-bit JVM; JR=0; M=0; I=0; oI=0; u4=1; FOS=0$' "$log" 2>/dev/null
}

uid=$(id -u)
cd "$work" || exit 1

case "$case_name" in
startup)
  # Default options: the archive goes below /tmp.
  run_with "-agentpath:$agent" -verbose:jni e2e.WorkloadApp
  expect_clean_run "default start"
  [ "$(vm_line_count)" = 1 ] || fail "log file $log lacks the VM line: $(head -n 3 "$log" 2>/dev/null)"
  core=$(grep -c 'Registering JNI native method com\.corvane\.runtime\.Core\.' "$work/out" "$work/err" | awk -F: '{s+=$2} END {print s}')
  callback=$(grep -c 'Registering JNI native method com\.corvane\.runtime\.Callback\.' "$work/out" "$work/err" | awk -F: '{s+=$2} END {print s}')
  [ "$core" = 45 ] || fail "$core Core natives registered, expected 45"
  [ "$callback" = 27 ] || fail "$callback Callback natives registered, expected 27"
  jar=$(ls /tmp/cvp-"$uid"/cvp[0-9]*.jar 2>/dev/null | head -n 1)
  [ -f "$jar" ] && [ ! -L "$jar" ] || fail "no class archive below /tmp/cvp-$uid"
  [ "$(stat -c %a "/tmp/cvp-$uid")" = 700 ] || fail "/tmp/cvp-$uid is not private"
  ;;

natives)
  token="run-$$-$RANDOM"
  run "tmpdir=$work" e2e.NativesApp "$token"
  expect_clean_run "natives"
  if grep -q '^FAIL' "$work/out"; then fail "$(grep '^FAIL' "$work/out" | head -n 5)"; fi
  # NativesApp prints no PID line; find its log by the message it wrote.
  log=$(grep -l "e2e message from Java $token" "$home"/.cvp/log/*.log 2>/dev/null | head -n 1)
  [ -n "$log" ] && logs+=("$log") || fail "messageToLogFile did not reach the log"
  grep -qF ']: e2e forged\n[Corvane Java Profiler 9.0.8] [0.000]: e2e fake line\r\x07end' "$log" ||
    fail "a text with line breaks is not one escaped log line: $(grep -a 'e2e f' "$log")"
  if grep -q '^\[Corvane Java Profiler 9.0.8\] \[0.000\]: e2e fake line' "$log"; then
    fail "messageToLogFile forged a log line"
  fi
  [ "$(stat -c %a "$log")" = 600 ] || fail "log file $log is not owner-only: $(stat -c %a "$log")"
  ;;

threads)
  "$java" -Xcheck:jni -Xverify:all "-agentpath:$agent=tmpdir=$work" -cp "$classes" e2e.WorkloadApp "$work/go" \
    >"$work/out" 2>"$work/err" &
  java_pid=$!
  for _ in $(seq 1 200); do grep -q '^PID ' "$work/out" && break; sleep 0.1; done
  pid=$(awk '/^PID /{print $2; exit}' "$work/out")
  logs+=("$home/.cvp/log/$pid.log")
  "$java_home/bin/jcmd" "$pid" Thread.print >"$work/threads" 2>&1 || fail "jcmd failed: $(head -n 3 "$work/threads")"
  touch "$work/go"
  wait "$java_pid"
  status=$?
  expect_clean_run "threads"
  for name in CVPAgent-CPUSampler CVPAgent-OOMESnapshotDetector; do
    grep -qE "^\"$name\" .*daemon prio=10 " "$work/threads" ||
      fail "no daemon thread $name at priority 10: $(grep CVPAgent "$work/threads")"
  done
  ;;

twice)
  # The same library named twice: the second Agent_OnLoad does nothing.
  run_with "-agentpath:$agent=tmpdir=$work" "-agentpath:$agent=tmpdir=$work" -verbose:jni e2e.WorkloadApp
  expect_clean_run "two -agentpath options"
  [ "$(vm_line_count)" = 1 ] || fail "expected one VM line in $log, found $(vm_line_count)"
  n=$(grep -c 'Registering JNI native method com\.corvane\.runtime\.' "$work/out" "$work/err" | awk -F: '{s+=$2} END {print s}')
  [ "$n" = 72 ] || fail "$n natives registered, expected 72"
  ;;

modes)
  # Start-up modes and exit snapshots go through Core's Java methods at
  # VMInit and VMDeath; whatever they cannot do yet must not stop the program.
  for options in sampling tracing tracing,noj2ee monitors alloceach=5 onexit=snapshot onexit=memory disableall \
                 debug=insttimes; do
    run "tmpdir=$work,dir=$work/snapshots,$options" e2e.WorkloadApp
    expect_clean_run "$options"
    [ "$(vm_line_count)" = 1 ] || fail "$options: no VM line in $log"
    # The class-load hook times classes only when asked to.
    timed=$(grep -cE '\]: \[[0-9]\] instrumentation of class [^ ]+ has taken [0-9]+ ms changed=(true|false)$' "$log")
    if [ "$options" = debug=insttimes ]; then
      # The main class has methods to instrument: it comes back changed.
      grep -qE '\]: \[4\] instrumentation of class e2e/WorkloadApp has taken [0-9]+ ms changed=true$' "$log" ||
        fail "$options: no timing line for the main class: $(grep -m 3 'instrumentation of class' "$log")"
    elif [ "$timed" != 0 ]; then
      fail "$options: $timed timing lines without debug=insttimes"
    fi
    case "$options" in
    onexit=*)
      # The Java side reports the exit snapshot either way; a captured one
      # must exist where it says.
      line=$(grep -o 'snapshot on exit .*' "$log")
      case "$line" in
      "snapshot on exit captured: "*) [ -s "${line#snapshot on exit captured: }" ] || fail "$options: $line, but no file" ;;
      "snapshot on exit failed: "*) ;;
      *) fail "$options: no exit snapshot requested: $(tail -n 3 "$log")" ;;
      esac
      ;;
    esac
  done
  ;;

archive)
  # A directory that cannot hold the archive refuses start-up.
  run "tmpdir=$work/missing" e2e.WorkloadApp
  [ "$status" -eq 1 ] || fail "missing tmpdir: exit status $status"
  grep -q "Cannot start: failed to create file: $work/missing/cvp-$uid/cvp[0-9]*\.jar" "$work/err" ||
    fail "missing tmpdir: $(head -n 3 "$work/err")"
  # A symlink planted at the private directory's name is not followed.
  mkdir -p "$work/shared" "$work/victim" && chmod 1777 "$work/shared"
  ln -s "$work/victim" "$work/shared/cvp-$uid"
  run "tmpdir=$work/shared" e2e.WorkloadApp
  expect_clean_run "planted symlink"
  [ -z "$(ls -A "$work/victim")" ] || fail "archive written through the planted symlink"
  ls "$work"/shared/cvp-"$uid"-*/cvp[0-9]*.jar >/dev/null 2>&1 || fail "no archive in a fresh private directory"
  ;;

refusals)
  bash "$refusal_script" "$java" "$agent" || fail "option refusals"
  ;;

*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "$case_name: ok"
