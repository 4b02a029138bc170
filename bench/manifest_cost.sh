#!/usr/bin/env bash
# What the checksum manifest costs a whole run: cold runs of the program over one tree with
# --manifest and without, interleaved (each order half the time), after a first run that makes
# the manifest, so that the measured runs compare every file with its record.
#
#   bench/manifest_cost.sh TREE [BUILD_FOLDER] [REPETITIONS]   (as root)
#
# The manifest is kept in /dev/shm (another filesystem than the tree's) and removed at the end.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tree="${1:?usage: $0 TREE [BUILD_FOLDER] [REPETITIONS]}"
build="${2:-$here/../build/release}"
repetitions="${3:-4}"
settle=3
scanwerk="$build/src/scanwerk"
source "$here/lib.sh"
need_tools_as_root "$scanwerk"
manifest=$(mktemp -u -p /dev/shm scanwerk-manifest-XXXXXX.sqlite)
trap 'rm -f "$manifest" "$manifest-wal" "$manifest-shm"' EXIT

run() {  # KEY [OPTIONS...]: one cold whole run, its wall time noted under KEY
  local key=$1 start end
  shift
  cold
  start=$(date +%s.%N)
  SCANWERK_UI=terminal "$scanwerk" --no-history "$@" "$tree" < /dev/null > /dev/null 2>&1 || true
  end=$(date +%s.%N)
  note "$key" "$(echo "$end - $start" | bc -l)"
}

run first --manifest "$manifest"
for ((i = 0; i < repetitions; i++)); do
  if ((i % 2 == 0)); then
    run with --manifest "$manifest"
    run without
  else
    run without
    run with --manifest "$manifest"
  fi
done
with=$(med with)
without=$(med without)
printf 'without the manifest: %.3f s, with: %.3f s, ratio %.3f (target <= 1.05)\n' \
  "$without" "$with" "$(echo "$with / $without" | bc -l)"
