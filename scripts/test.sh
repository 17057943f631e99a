#!/usr/bin/env bash
# Builds everything and runs all tests: the unit tests and the end-to-end
# tests against a real JVM, then the unit tests and a part of the end-to-end
# tests once more under AddressSanitizer + UndefinedBehaviorSanitizer, then
# the Windows cross-builds (scripts/test-windows.sh).
#
# A failing phase (a build or a set of tests) does not stop the later ones:
# one run shows every failure. The run ends with each phase's outcome and
# time, naming the skipped and the failed phases; its exit status is not 0
# when a phase failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh all
jobs=$(nproc)
# shellcheck source=scripts/phases.sh
source scripts/phases.sh
CVP_PHASES="$(mktemp "${TMPDIR:-/tmp}/cvp-test-phases.XXXXXX")"
CVP_FAILED_OUTPUT="$(mktemp "${TMPDIR:-/tmp}/cvp-test-failed.XXXXXX")"
CVP_SKIP_REASONS="$(mktemp "${TMPDIR:-/tmp}/cvp-test-skipped.XXXXXX")"
export CVP_PHASES CVP_FAILED_OUTPUT CVP_SKIP_REASONS

# Every agent the tests start publishes itself in the host's marker area (and
# creates it when absent); at the end, passed or not, it goes again when
# nothing uses it any more. An area that cannot go is reported; a crash of
# the clean-up fails the run.
remove_host_marker_area() {
  local status=$? cleanup=0 tool=""
  rm -f "$CVP_PHASES" "$CVP_FAILED_OUTPUT" "$CVP_SKIP_REASONS"
  for tool in build/tests/frontend/marker_tool build-asan/tests/frontend/marker_tool ""; do
    [ -z "$tool" ] || [ ! -x "$tool" ] || break
  done
  if [ -z "$tool" ]; then
    echo "test.sh: no marker_tool was built; the host's marker area is left as it is" >&2
    exit "$status"
  fi
  "$tool" remove-host-if-unused || cleanup=$?
  if [ "$cleanup" -ne 0 ]; then
    echo "test.sh: the host's marker area was not removed (marker_tool status $cleanup)" >&2
    if [ "$cleanup" -gt 128 ] && [ "$status" -eq 0 ]; then status=$cleanup; fi
  fi
  exit "$status"
}
trap remove_host_marker_area EXIT

# run_tests <phase> <build phase passed: true|false> <test dir> <ctest arguments...>
run_tests() {
  local phase=$1 built=$2 dir=$3 status=0
  shift 3
  phase_begin
  if ! $built; then
    phase_end skipped "$phase" "its build failed"
    return 0
  fi
  run_ctest "$dir" --output-on-failure -j "$jobs" "$@" || status=$?
  keep_skip_reasons "$dir"
  if [ "$status" -ne 0 ]; then
    phase_end failed "$phase" "ctest status $status$(failed_tests "$dir")"
    keep_failed_output "$dir"
  else
    phase_end passed "$phase"
  fi
}

# failed_tests <test dir>: ", failed: <names>" from the test directory's
# record of its last failed run (ctest leaves it in place after a run that
# passes, so it is read only after a failure), so that the summary at the
# end of a long log names the tests to look at.
failed_tests() {
  local names
  [ -f "$1/Testing/Temporary/LastTestsFailed.log" ] || return 0
  names=$(cut -d: -f2- "$1/Testing/Temporary/LastTestsFailed.log" | tr '\n' ' ')
  [ -n "$names" ] && echo ", failed: ${names% }"
}

built=true
phase_build "Linux build" build -DCMAKE_BUILD_TYPE=RelWithDebInfo || built=false
run_tests "Linux tests" $built build

built=true
phase_build "sanitizer build" build-asan -DCVP_SANITIZE=ON -DCVP_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug || built=false
ASAN_OPTIONS=detect_leaks=0 run_tests "sanitizer unit tests" $built build-asan -L unit
# A part of the end-to-end tests against the sanitizer build: the agent's
# main paths and the front-end natives on JDK 17. The whole label
# (ctest --test-dir build-asan -L e2e) takes about 37 minutes of test time,
# more than the test command can spend.
asan_e2e='^(e2e_(startup|natives|threads|twice|archive)_java-17.*'
asan_e2e+='|(tracing_e2e|recording_e2e|snapshot_e2e[.](calltree|files|frontend)|heapdump_e2e[.](fixture|alloc)'
asan_e2e+='|probes_e2e_startup|j2ee_e2e_callbacks|j2ee_e2e_jdbc-h2|hostile_fresh_classes'
asan_e2e+='|dbnatives[.](Database|Field|FramesByMethod|Snapshot|String|Table|Telemetry|ThreadFrame|UserTable)Test)[.]java-17.*'
asan_e2e+='|dbnatives[.]filebacked[.].*|options_refusal_e2e|init_refused_e2e|instrumentation_shapes)$'
run_tests "sanitizer end-to-end tests" $built build-asan -L e2e -R "$asan_e2e"

# The Windows library, cross-built with mingw-w64 for x64 and x86: the
# unit tests of both under wine. Its phases go into the same summary. The
# script ends non-zero when one of its phases failed; when it ends so
# without having recorded a failed phase (a step outside the phases failed,
# or it was killed), that is a failure of its own.
phase_begin
failed_before=$(grep -c '^failed' "$CVP_PHASES" || true)
status=0
bash scripts/test-windows.sh || status=$?
if [ "$status" -ne 0 ] && [ "$(grep -c '^failed' "$CVP_PHASES" || true)" -eq "$failed_before" ]; then
  phase_end failed "Windows script" "scripts/test-windows.sh ended with status $status outside its phases"
fi

phases_summary test.sh
