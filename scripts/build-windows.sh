#!/usr/bin/env bash
# Cross-builds scanwerk.exe and the Windows tests with mingw-w64 into build/windows (or the
# folder given as $1). With --test it then runs the Windows tests under Wine (ctest label
# `windows`). Further arguments go to cmake.
#   scripts/build-windows.sh [DIR] [--test] [-DNAME=VALUE...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
dir="$here/build/windows"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  dir="$1"
  shift
fi
run_tests=0
cmake_args=()
for arg in "$@"; do
  if [ "$arg" = "--test" ]; then run_tests=1; else cmake_args+=("$arg"); fi
done
jobs="${SCANWERK_JOBS:-$(nproc)}"
cmake -S "$here" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null
cmake --build "$dir" -j"$jobs"
if [ "$run_tests" -eq 1 ]; then
  ctest --test-dir "$dir" -L windows --output-on-failure -j"$jobs"
fi
