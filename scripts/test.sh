#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, a Release build of the program alone,
# clang-tidy over the sources, the build with AddressSanitizer and UndefinedBehaviorSanitizer, and
# the build with ThreadSanitizer, all with warnings as errors. Exits non-zero when anything fails.
#
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   the normal build only, without the tests labelled package or slow
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

quick=false
case "${1:-}" in
  "") ;;
  --quick) quick=true ;;
  *)
    echo "usage: $0 [--quick]" >&2
    exit 2
    ;;
esac

"$here/scripts/install-deps.sh"

echo "== format"
if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$here" && git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run -Werror)
fi

echo "== build"
"$here/scripts/build.sh" "$here/build/release" -DSCANWERK_WERROR=ON
if ! $quick; then
  # The program alone as scripts/run.sh and the package build it (Release: the optimiser's own
  # warnings), with warnings as errors, so that a first build stays silent.
  echo "== Release build of the program"
  "$here/scripts/build.sh" "$here/build/release-program" -DCMAKE_BUILD_TYPE=Release \
    -DSCANWERK_BUILD_TESTS=OFF -DSCANWERK_BUILD_BENCH=OFF -DSCANWERK_WERROR=ON
fi
if $quick; then
  echo "== tests (quick: without package and slow)"
  ctest --test-dir "$here/build/release" --output-on-failure -j"$jobs" --timeout 300 \
    -LE '^(package|slow)$'
  exit 0
fi
echo "== tests"
ctest --test-dir "$here/build/release" --output-on-failure -j"$jobs" --timeout 300

echo "== clang-tidy"
"$here/scripts/tidy.sh" "$here/build/release"

echo "== build with sanitizers"
"$here/scripts/build.sh" "$here/build/sanitize" -DSCANWERK_SANITIZE=ON -DSCANWERK_BUILD_BENCH=OFF \
  -DSCANWERK_WERROR=ON
echo "== tests with sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$here/build/sanitize" --output-on-failure -j"$jobs" --timeout 450

# The rooms without Qt under ThreadSanitizer: every test of that build but the slow ones, the slow
# whole runs of the binary on the fault filesystem (every fault), and the binary over
# two real trees of many small files, with and without the page cache. A data race ends the
# process with status 66, which fails its test or the run here.
echo "== build with ThreadSanitizer"
"$here/scripts/build.sh" "$here/build/tsan" -DSCANWERK_TSAN=ON -DSCANWERK_WITH_QT=OFF \
  -DSCANWERK_BUILD_BENCH=OFF -DSCANWERK_WERROR=ON
echo "== tests with ThreadSanitizer"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
ctest --test-dir "$here/build/tsan" --output-on-failure -j"$jobs" --timeout 600 -LE '^slow$'
ctest --test-dir "$here/build/tsan" --output-on-failure -j"$jobs" --timeout 900 \
  -L '^slow$' -R '^(FaultBinary|FaultSignals)\.'
for tree in /usr/include /usr/share/doc; do
  [ -d "$tree" ] || continue
  for cache in drop keep; do
    echo "scanwerk $tree (page cache: $cache)"
    status=0
    # A run that hangs fails here after 5 minutes (each takes seconds) instead of holding CI.
    SCANWERK_UI=terminal SCANWERK_CACHE="$cache" timeout --kill-after=10 300 \
      "$here/build/tsan/src/scanwerk" "$tree" </dev/null >/dev/null \
      2>"$here/build/tsan/smoke.err" || status=$?
    # 0: read completely; 1: a file of the system's tree could not be read (logged, no race).
    if [ "$status" -gt 1 ]; then
      tail -n 60 "$here/build/tsan/smoke.err" >&2
      echo "scanwerk $tree ended with status $status under ThreadSanitizer" >&2
      exit 1
    fi
  done
done
