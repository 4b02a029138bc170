#!/usr/bin/env bash
# Cross-builds scanwerk.exe and the Windows tests with mingw-w64 into build/windows (or the
# folder given as $1). With --test it then runs the Windows tests under Wine (ctest label
# `windows`), with the Linux program and fault filesystem that some of them hold the Windows
# program against: those named by -DSCANWERK_LINUX_BINARY= and -DSCANWERK_LINUX_FAULTFS=, or else
# the ones of the Linux build in build/release (SCANWERK_LINUX_BUILD names another), built there
# when missing. It says which it takes, and which tests were skipped and why. Further arguments
# go to cmake (such as -DCMAKE_CXX_COMPILER_LAUNCHER=ccache).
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
linux_binary=""
linux_faultfs=""
for arg in "$@"; do
  case "$arg" in
    --test) run_tests=1 ;;
    -DSCANWERK_LINUX_BINARY=*) linux_binary="${arg#*=}" ;;
    -DSCANWERK_LINUX_FAULTFS=*) linux_faultfs="${arg#*=}" ;;
    *) cmake_args+=("$arg") ;;
  esac
done
jobs="${SCANWERK_JOBS:-$(nproc)}"
say() { echo "build-windows.sh: $*"; }

# The Linux program and fault filesystem for the tests, from the Linux build when not given.
if [ "$run_tests" -eq 1 ] && { [ -z "$linux_binary" ] || [ -z "$linux_faultfs" ]; }; then
  linux_build="${SCANWERK_LINUX_BUILD:-$here/build/release}"
  targets=()
  [ -n "$linux_binary" ] || targets+=(scanwerk)
  [ -n "$linux_faultfs" ] || targets+=(scanwerk_faultfs)
  if [ ! -f "$linux_build/CMakeCache.txt" ]; then
    say "configuring the Linux build in $linux_build for the tests"
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S "$here" -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
      >/dev/null || say "the Linux build could not be configured"
  fi
  if [ -f "$linux_build/CMakeCache.txt" ]; then
    for target in "${targets[@]}"; do
      # A target the Linux build does not have (no libfuse 3: no fault filesystem) is left out.
      if cmake --build "$linux_build" -j"$jobs" --target "$target" >"$linux_build/$target.build.log" 2>&1; then
        case "$target" in
          scanwerk) linux_binary="$linux_build/src/scanwerk" ;;
          scanwerk_faultfs) linux_faultfs="$linux_build/tests/faultfs/scanwerk_faultfs" ;;
        esac
      else
        say "the Linux build could not build $target (see $linux_build/$target.build.log)"
      fi
    done
  fi
  [ -z "$linux_binary" ] || say "Linux program: $linux_binary"
  [ -z "$linux_faultfs" ] || say "fault filesystem: $linux_faultfs"
fi
[ "$run_tests" -eq 0 ] || cmake_args+=("-DSCANWERK_LINUX_BINARY=$linux_binary"
                                       "-DSCANWERK_LINUX_FAULTFS=$linux_faultfs")

cmake -S "$here" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null
cmake --build "$dir" -j"$jobs"
if [ "$run_tests" -eq 1 ]; then
  status=0
  ctest --test-dir "$dir" -L windows --output-on-failure -j"$jobs" | tee "$dir/windows-tests.log" ||
    status=$?
  # A skipped test says why as the first line of its output (the test log).
  for name in $(sed -nE 's/.*Test +#[0-9]+: ([^ ]+) .*\*\*\*Skipped.*/\1/p' "$dir/windows-tests.log"); do
    reason="$(awk -v name="$name" '
        $0 ~ "^[0-9]+/[0-9]+ Test: " name "$" { found = 1; next }
        found && /^Output:$/ { output = 1; next }
        output && /^-+$/ { next }
        output && NF { print; exit }' "$dir/Testing/Temporary/LastTest.log")"
    say "skipped $name: ${reason:-no reason given}"
  done
  exit "$status"
fi
