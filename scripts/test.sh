#!/usr/bin/env bash
# Builds everything and runs all tests: the unit tests and the end-to-end
# tests against a real JVM, then the unit tests and a part of the end-to-end
# tests once more under AddressSanitizer + UndefinedBehaviorSanitizer. The Windows
# cross-builds have their own script, scripts/test-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
# Every agent the tests start publishes itself in the host's marker area (and
# creates it when absent); at the end, passed or not, it goes again when
# nothing uses it any more. An area that cannot go is reported; a crash of
# the clean-up fails the run.
remove_host_marker_area() {
  local status=$? cleanup=0
  build/tests/frontend/marker_tool remove-host-if-unused || cleanup=$?
  if [ "$cleanup" -ne 0 ]; then
    echo "test.sh: the host's marker area was not removed (marker_tool status $cleanup)" >&2
    if [ "$cleanup" -gt 128 ] && [ "$status" -eq 0 ]; then status=$cleanup; fi
  fi
  exit "$status"
}
trap remove_host_marker_area EXIT
# A failing phase does not stop the later ones: one run shows every failure.
failed=()
ctest --test-dir build --output-on-failure -j "$jobs" || failed+=("tests")

cmake -S . -B build-asan -DCVP_SANITIZE=ON -DCVP_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit ||
  failed+=("sanitizer unit tests")
# A part of the end-to-end tests against the sanitizer build: the agent's
# main paths and the front-end natives on JDK 17. The whole label
# (ctest --test-dir build-asan -L e2e) takes about 37 minutes of test time,
# more than the test command can spend.
asan_e2e='^(e2e_(startup|natives|threads|twice|archive)_java-17.*'
asan_e2e+='|(tracing_e2e|recording_e2e|snapshot_e2e[.](calltree|files|frontend)|heapdump_e2e[.](fixture|alloc)'
asan_e2e+='|probes_e2e_startup|j2ee_e2e_callbacks|j2ee_e2e_jdbc-h2'
asan_e2e+='|dbnatives[.](Database|Field|FramesByMethod|Snapshot|String|Table|Telemetry|ThreadFrame|UserTable)Test)[.]java-17.*'
asan_e2e+='|dbnatives[.]filebacked[.].*|options_refusal_e2e|init_refused_e2e|instrumentation_shapes)$'
ctest --test-dir build-asan --output-on-failure -j "$jobs" -L e2e -R "$asan_e2e" ||
  failed+=("sanitizer end-to-end tests")

# The Windows library, cross-built with mingw-w64 for x64 and x86: the
# unit tests of both under wine.
bash scripts/test-windows.sh || failed+=("Windows tests")

if [ ${#failed[@]} -gt 0 ]; then
  printf 'test.sh: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
