#!/usr/bin/env bash
# clang-tidy with the committed .clang-tidy (bugprone, concurrency, performance) over the sources
# that build on Linux without Qt: every room but the desktop front end and the Windows platform.
# Takes the compile commands of a configured build folder (default build/release); any finding
# fails the run. A finding is mended, or suppressed at its line with NOLINT and the reason.
#
#   scripts/tidy.sh [BUILD_FOLDER]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build/release}"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "$build/compile_commands.json is missing: configure that build first" >&2
  exit 2
fi
cd "$here"
mapfile -t sources < <(git ls-files 'src/*.cc' |
  grep -v -e '^src/platform/qt/' -e '^src/platform/win32/' -e '_win32\.cc$')
# The headers are seen through the rooms' include roots in the build folder, which the
# HeaderFilterRegex of .clang-tidy names.
run-clang-tidy -p "$build" -j "$(nproc)" -quiet "${sources[@]/#/$here/}"
