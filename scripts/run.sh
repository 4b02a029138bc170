#!/usr/bin/env bash
# Sets up, builds and runs Scanwerk on the folder given (or opens the folder dialog): installs only
# what building and running needs, and builds only the program (Release, no tests, no benchmarks)
# into build/run, apart from the test build in build/release.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh" --run
"$here/scripts/build.sh" "$here/build/run" -DCMAKE_BUILD_TYPE=Release -DSCANWERK_BUILD_TESTS=OFF \
  -DSCANWERK_BUILD_BENCH=OFF >/dev/null
exec "$here/build/run/src/scanwerk" "$@"
