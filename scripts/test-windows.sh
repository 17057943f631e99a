#!/usr/bin/env bash
# The Windows cross-builds: cvpagent.dll built with mingw-w64 for x64 and for
# x86, each with its unit tests, which run under wine (the x86 ones as 32-bit
# processes in a 64-bit prefix, through wine's 32-bit loader: see
# scripts/enable-wine32.sh), and its export and import tables checked (the
# DLL must load with nothing but Windows' own DLLs beside it).
#
# Each build and each set of tests is a phase of its own (scripts/phases.sh):
# a failing one does not stop the later ones. Where the 32-bit loader cannot
# be started (no root to register the emulator), the x86 tests are built but
# not run, only the export and import checks, and the phase is named as
# skipped with the reason; in CI (CI=true) it fails instead. Run alone, the
# script ends with the phases' summary; from scripts/test.sh, its phases join
# that run's.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# shellcheck source=scripts/phases.sh
source scripts/phases.sh
alone=false
if [ -z "${CVP_PHASES:-}" ]; then
  alone=true
  CVP_PHASES="$(mktemp "${TMPDIR:-/tmp}/cvp-test-phases.XXXXXX")"
  trap 'rm -f "$CVP_PHASES"' EXIT
fi
# The phases file may hold the phases of the run that called this script;
# only the lines after these are this script's own.
phases_before=$(wc -l <"$CVP_PHASES")

# Without its packages no phase could be trusted: the failure is a phase of
# its own, and the script ends there.
phase_begin
status=0
bash scripts/install-deps.sh all || status=$?
if [ "$status" -ne 0 ]; then
  phase_end failed "Windows packages" "install-deps.sh all: status $status"
  if $alone; then phases_summary test-windows.sh || true; fi
  exit 1
fi

# Before any wine starts: a new 64-bit prefix sets up its 32-bit half with
# 32-bit programs.
wine32=true
wine32_reason=$(bash scripts/enable-wine32.sh 2>&1) || wine32=false
# Optimised as the Linux build is (-O2; CMake's Release would take -O3, which
# compiles slower and tests nothing the Linux build does not).
win=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake -DCVP_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Release
     "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")

x64_built=true
phase_build "Windows x64 build" build-win64 "${win[@]}" || x64_built=false
phase_begin
if $x64_built; then
  status=0
  run_ctest build-win64 --output-on-failure -j "$jobs" || status=$?
  keep_skip_reasons build-win64
  [ "$status" -eq 0 ] || keep_failed_output build-win64
  phase_end_by_status "$status" "Windows x64 tests" "ctest status $status"
else
  phase_end skipped "Windows x64 tests" "its build failed"
fi

# The x64 build's wine prefix serves the x86 tests too (a new one costs most
# of a minute); the x86 tests make it when the x64 ones did not run.
x86_built=true
phase_build "Windows x86 build" build-win32 "${win[@]}" -DCVP_WINDOWS_ARCH=i686 \
  -DCVP_WINE_PREFIX="$PWD/build-win64/wineprefix" || x86_built=false
phase_begin
if ! $x86_built; then
  phase_end skipped "Windows x86 tests" "its build failed"
elif $wine32; then
  status=0
  run_ctest build-win32 --output-on-failure -j "$jobs" || status=$?
  keep_skip_reasons build-win32
  [ "$status" -eq 0 ] || keep_failed_output build-win32
  phase_end_by_status "$status" "Windows x86 tests" "ctest status $status"
else
  echo "test-windows: x86 tests built, not run: ${wine32_reason}; exports and imports only"
  status=0
  ctest --test-dir build-win32 --output-on-failure -R '^win_(exports|imports)$' || status=$?
  checked="the export and import checks passed"
  [ "$status" -eq 0 ] || checked="the export or import check failed"
  reason="built, not run, $checked: ${wine32_reason//$'\n'/; }"
  if [ "${CI:-}" = "true" ] || [ "$status" -ne 0 ]; then
    phase_end failed "Windows x86 tests" "$reason"
  else
    phase_end skipped "Windows x86 tests" "$reason"
  fi
fi

if $alone; then
  phases_summary test-windows.sh
elif tail -n "+$((phases_before + 1))" "$CVP_PHASES" | grep -q '^failed'; then
  exit 1
fi
