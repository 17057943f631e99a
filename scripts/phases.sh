# shellcheck shell=bash
# The phases of a test run and their outcomes, sourced by scripts/test.sh and
# scripts/test-windows.sh. Every phase runs whatever became of the ones
# before it (a test phase whose build failed is skipped); its outcome is one
# line of the file named by CVP_PHASES, which the scripts of one run share:
#   <passed|failed|skipped> TAB <seconds> TAB <phase> TAB <reason>
# and phases_summary prints them all at the end of the run, after the end of
# each failed test's output (kept by keep_failed_output in the file named by
# CVP_FAILED_OUTPUT): a long log is often read from its tail only, and a
# failure that did not come back when run again is then still explained.

# Begins a phase: its time is counted from here.
phase_begin() {
  phase_started=$SECONDS
}

# phase_end <passed|failed|skipped> <phase> [reason]
phase_end() {
  printf '%s\t%s\t%s\t%s\n' "$1" "$((SECONDS - phase_started))" "$2" "${3:-}" >>"$CVP_PHASES"
}

# phase_build <phase> <dir> <cmake arguments...>: configures and builds <dir>
# (with $jobs jobs) as the phase <phase>; false when either step failed.
phase_build() {
  local phase=$1 dir=$2 status=0
  shift 2
  phase_begin
  { cmake -S . -B "$dir" "$@" >/dev/null && cmake --build "$dir" -j "${jobs:-$(nproc)}"; } || status=$?
  phase_end_by_status "$status" "$phase" "the build failed"
  return "$status"
}

# phase_end_by_status <status> <phase> [reason when failed]: passed on 0.
phase_end_by_status() {
  if [ "$1" -eq 0 ]; then
    phase_end passed "$2"
  else
    phase_end failed "$2" "${3:-}"
  fi
}

# keep_failed_output <test dir>: of each test that failed in the last ctest
# run in <test dir>, from ctest's own record of that run, the lines of its
# output that name a failure (the first 30) and its last 60 lines, appended
# to the file named by CVP_FAILED_OUTPUT.
keep_failed_output() {
  local temporary=$1/Testing/Temporary name
  [ -n "${CVP_FAILED_OUTPUT:-}" ] && [ -f "$temporary/LastTestsFailed.log" ] && [ -f "$temporary/LastTest.log" ] ||
    return 0
  cut -d: -f2- "$temporary/LastTestsFailed.log" | while read -r name; do
    echo "---- $name: the end of its output (all of it is in $temporary/LastTest.log)"
    awk -v name="$name" '
      /^[0-9]+\/[0-9]+ Test: / { inside = ($3 == name); next }
      inside && /^Output:$/ { grab = 1; n = 0; getline; next }
      grab && /^<end of output>$/ { grab = 0; inside = 0; next }
      grab { lines[n++] = $0; if ($0 ~ /FAIL|Error|Traceback|assert/ && f < 30) failing[f++] = n - 1 }
      END {
        from = n > 60 ? n - 60 : 0
        for (i = 0; i < f; i++) if (failing[i] < from) print lines[failing[i]]
        if (from > 0) print "..."
        for (i = from; i < n; i++) print lines[i]
      }' "$temporary/LastTest.log"
  done >>"$CVP_FAILED_OUTPUT"
}

# run_ctest <test dir> <ctest arguments...>: ctest on <test dir> with those
# arguments, its console output shown and kept as well (in the directory's
# Testing/Temporary/LastTestConsole.log), as only the console names every
# test that did not run: LastTest.log calls a test that exited with its
# SKIP_RETURN_CODE "Test Passed.". Returns ctest's status.
run_ctest() {
  local dir=$1 status=0
  shift
  local -
  set -o pipefail
  mkdir -p "$dir/Testing/Temporary"
  ctest --test-dir "$dir" "$@" 2>&1 | tee "$dir/Testing/Temporary/LastTestConsole.log" || status=$?
  return "$status"
}

# keep_skip_reasons <test dir>: of each test that did not run in the last
# run_ctest in <test dir> (skipped by its SKIP_RETURN_CODE or its
# SKIP_REGULAR_EXPRESSION, or disabled), as ctest's summary lists them, the
# reason it printed, one line a test, appended to the file named by
# CVP_SKIP_REASONS: a run that skips a figure as not judged says why at its
# end. The reason, from the test's output in LastTest.log: an end-to-end
# test's closing "SKIPPED, not judged: ...", else its last "SKIP: ..." line,
# else a unit test's message after GoogleTest's "Skipped", else its last line
# of output; ctest's own word for a test that printed nothing.
keep_skip_reasons() {
  local temporary=$1/Testing/Temporary
  [ -n "${CVP_SKIP_REASONS:-}" ] && [ -f "$temporary/LastTestConsole.log" ] || return 0
  [ -f "$temporary/LastTest.log" ] || : >"$temporary/LastTest.log"
  awk '
    FILENAME == ARGV[1] && /^The following tests did not run:/ { listing = 1; next }
    FILENAME == ARGV[1] && listing && /^\t *[0-9]+ - / {
      entry = $0
      sub(/^\t *[0-9]+ - /, "", entry)
      name = entry
      sub(/ \([^()]*\)$/, "", name)
      word = substr(entry, length(name) + 3, length(entry) - length(name) - 3)
      order[++count] = name
      ctestWord[name] = word
      next
    }
    FILENAME == ARGV[1] { listing = 0; next }
    /^[0-9]+\/[0-9]+ Test: / { name = $3; inside = 1; next }
    inside && /^Output:$/ { grab = 1; closing = skip = unit = last = ""; afterSkipped = 0; getline; next }
    grab && /^<end of output>$/ {
      reason[name] = closing != "" ? closing : skip != "" ? skip : unit != "" ? unit : last
      grab = inside = 0
      next
    }
    grab {
      if (afterSkipped && $0 !~ /^\[/) unit = $0
      afterSkipped = $0 ~ /: Skipped$/
      if (index($0, "SKIPPED, not judged: ") == 1) closing = substr($0, 22)
      else if (index($0, "SKIP: ") == 1) skip = substr($0, 7)
      if ($0 ~ /[^ \t]/) last = $0
    }
    END {
      for (i = 1; i <= count; i++) {
        name = order[i]
        if (reason[name] != "") print "  " name ": " reason[name]
        else print "  " name ": (" ctestWord[name] ", with no reason in its output)"
      }
    }' "$temporary/LastTestConsole.log" "$temporary/LastTest.log" >>"$CVP_SKIP_REASONS"
}

# phases_summary <script name>: the kept output of the failed tests and the
# reasons of the skipped ones, then every phase's outcome, then the skipped and
# the failed ones by name; false when a phase failed.
phases_summary() {
  local outcome seconds phase reason passed=0 skipped=() failed=()
  if [ -s "${CVP_FAILED_OUTPUT:-}" ]; then
    echo "$1: the failed tests' output"
    cat "$CVP_FAILED_OUTPUT"
  fi
  if [ -s "${CVP_SKIP_REASONS:-}" ]; then
    echo "$1: the skipped tests and why"
    cat "$CVP_SKIP_REASONS"
  fi
  echo "$1: phases"
  while IFS=$'\t' read -r outcome seconds phase reason; do
    printf '  %-8s %-32s %5d s%s\n' "$outcome" "$phase" "$seconds" "${reason:+  ($reason)}"
    case "$outcome" in
      passed) passed=$((passed + 1)) ;;
      skipped) skipped+=("$phase") ;;
      *) failed+=("$phase") ;;
    esac
  done <"$CVP_PHASES"
  echo "$1: $passed phase(s) passed, ${#skipped[@]} skipped, ${#failed[@]} failed"
  [ ${#skipped[@]} -eq 0 ] || echo "$1: skipped: $(phases_joined "${skipped[@]}")"
  [ ${#failed[@]} -eq 0 ] || echo "$1: failed: $(phases_joined "${failed[@]}")" >&2
  [ ${#failed[@]} -eq 0 ]
}

phases_joined() {
  local joined=$1 phase
  shift
  for phase in "$@"; do joined+=", $phase"; done
  echo "$joined"
}
