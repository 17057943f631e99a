#!/usr/bin/env bash
# Builds everything and runs all tests: the unit tests and the end-to-end
# tests against a real JVM, then the unit tests once more under
# AddressSanitizer + UndefinedBehaviorSanitizer. The Windows
# cross-builds have their own script, scripts/test-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
# Every agent the tests start publishes itself in the host's marker area (and
# creates it when absent); at the end, passed or not, it goes again when
# nothing uses it any more.
trap 'build/tests/frontend/marker_tool remove-host-if-unused || true' EXIT
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -DCVP_SANITIZE=ON -DCVP_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit


# The Windows library, cross-built with mingw-w64 for x64 and x86: the
# unit tests of both under wine.
bash scripts/test-windows.sh
