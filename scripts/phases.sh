# shellcheck shell=bash
# The phases of a test run and their outcomes, sourced by scripts/test.sh and
# scripts/test-windows.sh. Every phase runs whatever became of the ones
# before it (a test phase whose build failed is skipped); its outcome is one
# line of the file named by CVP_PHASES, which the scripts of one run share:
#   <passed|failed|skipped> TAB <seconds> TAB <phase> TAB <reason>
# and phases_summary prints them all at the end of the run.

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

# phases_summary <script name>: every phase's outcome, then the skipped and
# the failed ones by name; false when a phase failed.
phases_summary() {
  local outcome seconds phase reason passed=0 skipped=() failed=()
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
