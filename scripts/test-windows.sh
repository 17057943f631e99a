#!/usr/bin/env bash
# The Windows cross-builds: cvpagent.dll built with mingw-w64 for x64 and for
# x86, each with its unit tests, which run under wine (the x86 ones as 32-bit
# processes in a 64-bit prefix, through wine's 32-bit loader: see
# scripts/enable-wine32.sh), and its export table checked.
#
# Where the 32-bit loader cannot be started (no root to register the
# emulator), the x86 tests are built but not run, with the reason; in CI
# (CI=true) that is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# Before any wine starts: a new 64-bit prefix sets up its 32-bit half with
# 32-bit programs.
wine32=true
bash scripts/enable-wine32.sh || wine32=false
if ! $wine32 && [ "${CI:-}" = "true" ]; then
  echo "test-windows: the x86 tests cannot run here" >&2
  exit 1
fi
# Optimised as the Linux build is (-O2; CMake's Release would take -O3, which
# compiles slower and tests nothing the Linux build does not).
win=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake -DCVP_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Release
     "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")
cmake -S . -B build-win64 "${win[@]}" >/dev/null
cmake --build build-win64 -j "$jobs"
ctest --test-dir build-win64 --output-on-failure -j "$jobs"
# The x64 build's wine prefix serves the x86 tests too: a new one costs most
# of a minute.
cmake -S . -B build-win32 "${win[@]}" -DCVP_WINDOWS_ARCH=i686 -DCVP_WINE_PREFIX="$PWD/build-win64/wineprefix" >/dev/null
cmake --build build-win32 -j "$jobs"
if $wine32; then
  ctest --test-dir build-win32 --output-on-failure -j "$jobs"
else
  echo "test-windows: x86 tests built, not run (see above); exports only"
  ctest --test-dir build-win32 --output-on-failure -R win_exports
fi
