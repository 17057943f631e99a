#!/usr/bin/env bash
# Builds everything and runs all tests: the unit tests and the end-to-end
# tests against a real JVM, then the unit tests once more under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the Windows
# cross-builds (x64 with its unit tests under wine, x86 built and linked).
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

# Windows: cvpagent.dll cross-built with mingw-w64. The x64 unit tests run
# under wine; there is no 32-bit wine here, so x86 is built, linked and its
# export table checked.
win=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake -DCVP_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Release)
cmake -S . -B build-win64 "${win[@]}" >/dev/null
cmake --build build-win64 -j "$jobs"
ctest --test-dir build-win64 --output-on-failure -j "$jobs"
cmake -S . -B build-win32 "${win[@]}" -DCVP_WINDOWS_ARCH=i686 -DCVP_TESTS=OFF >/dev/null
cmake --build build-win32 -j "$jobs"
cmake -DOBJDUMP=i686-w64-mingw32-objdump -DLIBRARY=build-win32/cvpagent.dll -P tests/windows/CheckExports.cmake
