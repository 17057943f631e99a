#!/usr/bin/env bash
# The Windows cross-builds: cvpagent.dll built with mingw-w64 for x64, whose
# unit tests run under wine, and for x86, which is built, linked and its
# export table checked (there is no 32-bit wine here).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
win=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake -DCVP_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Release)
cmake -S . -B build-win64 "${win[@]}" >/dev/null
cmake --build build-win64 -j "$jobs"
ctest --test-dir build-win64 --output-on-failure -j "$jobs"
cmake -S . -B build-win32 "${win[@]}" -DCVP_WINDOWS_ARCH=i686 -DCVP_TESTS=OFF >/dev/null
cmake --build build-win32 -j "$jobs"
cmake -DOBJDUMP=i686-w64-mingw32-objdump -DLIBRARY=build-win32/cvpagent.dll -P tests/windows/CheckExports.cmake
