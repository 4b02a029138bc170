#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, a Release build of the program alone, then
# the build with AddressSanitizer and UndefinedBehaviorSanitizer, all with warnings as errors.
# Exits non-zero when anything fails.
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

echo "== build with sanitizers"
"$here/scripts/build.sh" "$here/build/sanitize" -DSCANWERK_SANITIZE=ON -DSCANWERK_BUILD_BENCH=OFF \
  -DSCANWERK_WERROR=ON
echo "== tests with sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$here/build/sanitize" --output-on-failure -j"$jobs" --timeout 450
