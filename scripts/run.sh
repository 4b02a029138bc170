#!/usr/bin/env bash
# Sets up, builds and runs Scanwerk on the folder given (or opens the folder dialog).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build/release" >/dev/null
exec "$here/build/release/src/scanwerk" "$@"
