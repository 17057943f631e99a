#!/usr/bin/env bash
# The test command's list of skipped tests (scripts/phases.sh): each test
# that ctest did not run is named once, in ctest's order, with the reason its
# output gave, in every form a test here skips in (an end-to-end script's
# "SKIP:" line or closing "SKIPPED, not judged:", GoogleTest's "Skipped"
# message, nothing at all, a disabled test); a test that ran is not named,
# whatever its output says; and run_ctest passes ctest's status on.
# Usage: skip_reasons_test.sh <scripts/phases.sh>
set -euo pipefail
phases=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/project"
cat >"$work/project/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(skips NONE)
enable_testing()
add_test(NAME e2e_checks COMMAND sh -c "echo 'ok: one'; echo 'SKIP: busy CPUs'; echo 'SKIP: too few collections'; echo 'SKIPPED, not judged: busy CPUs; too few collections'; exit 77")
add_test(NAME e2e_line COMMAND sh -c "echo 'ok: one'; echo 'SKIP: this JVM has no virtual threads'; exit 77")
add_test(NAME e2e_closing_only COMMAND sh -c "echo 'note: figures'; echo 'SKIPPED, not judged: the split'; exit 77")
add_test(NAME unit_skip COMMAND sh -c "echo '[ RUN      ] A.B'; echo 'x.cpp:9: Skipped'; echo 'needs root'; echo '[  SKIPPED ] A.B (0 ms)'")
add_test(NAME silent COMMAND sh -c "exit 77")
add_test(NAME ran_with_a_skip_line COMMAND sh -c "echo 'SKIP: one figure not judged'; echo 'PASS'")
add_test(NAME failed COMMAND sh -c "echo 'FAIL: something'; exit 1")
add_test(NAME disabled COMMAND sh -c "exit 0")
set_tests_properties(e2e_checks e2e_line e2e_closing_only silent ran_with_a_skip_line PROPERTIES SKIP_RETURN_CODE 77)
set_tests_properties(unit_skip PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
set_tests_properties(disabled PROPERTIES DISABLED TRUE)
EOF
cmake -S "$work/project" -B "$work/build" >/dev/null

# shellcheck source=scripts/phases.sh
source "$phases"
export CVP_SKIP_REASONS=$work/skips
: >"$CVP_SKIP_REASONS"
status=0
run_ctest "$work/build" -j 4 >"$work/console" || status=$?
failures=0
if [ "$status" -ne 8 ]; then
  echo "FAIL: run_ctest ended with status $status, not ctest's 8 for a failed test"
  failures=$((failures + 1))
fi
grep -q 'e2e_checks .*Skipped' "$work/console" || { echo "FAIL: ctest's output was not shown"; failures=$((failures + 1)); }
keep_skip_reasons "$work/build"
expected="  e2e_checks: busy CPUs; too few collections
  e2e_line: this JVM has no virtual threads
  e2e_closing_only: the split
  unit_skip: needs root
  silent: (Skipped, with no reason in its output)
  disabled: (Disabled, with no reason in its output)"
if [ "$(cat "$CVP_SKIP_REASONS")" != "$expected" ]; then
  echo "FAIL: the skipped tests and why:"
  diff <(echo "$expected") "$CVP_SKIP_REASONS" || true
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "PASS"
