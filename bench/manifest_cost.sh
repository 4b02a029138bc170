#!/usr/bin/env bash
# What the checksum manifest costs a whole run: cold runs of the program over one tree with
# --manifest and without, interleaved (each order half the time), after a first run that makes
# the manifest, so that the measured runs compare every file with its record.
#
#   bench/manifest_cost.sh TREE [BUILD_FOLDER] [REPETITIONS] [OTHER_BUILD_FOLDER]   (as root)
#
# With OTHER_BUILD_FOLDER (another build, such as the one before a change), each repetition runs
# both builds with and without the manifest, the builds' order turning too, each with a manifest
# of its own; every build gets its line.
#
# Each line gives the medians with and without the manifest, their ratio, and the median of the
# ratios of each repetition's pair of runs (with / without, taken one after the other), which a
# machine whose load changes from minute to minute moves less; and the load average (1 minute)
# at the first and the last run.
#
# The manifests are kept in /dev/shm (another filesystem than the tree's) and removed at the end.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tree="${1:?usage: $0 TREE [BUILD_FOLDER] [REPETITIONS] [OTHER_BUILD_FOLDER]}"
builds=("${2:-$here/../build/release}")
repetitions="${3:-4}"
[[ -n ${4:-} ]] && builds+=("$4")
settle=${SCANWERK_BENCH_SETTLE_S:-3}
source "$here/lib.sh"
for build in "${builds[@]}"; do need_tools_as_root "$build/src/scanwerk"; done
manifests=()
for build in "${builds[@]}"; do
  manifests+=("$(mktemp -u -p /dev/shm scanwerk-manifest-XXXXXX.sqlite)")
done
trap 'for m in "${manifests[@]}"; do rm -f "$m" "$m-wal" "$m-shm"; done' EXIT

run() {  # BUILD_INDEX KEY [OPTIONS...]: one cold whole run, its wall time noted under KEY
  local index=$1 key=$2 start end
  shift 2
  cold
  start=$(date +%s.%N)
  SCANWERK_UI=terminal "${builds[$index]}/src/scanwerk" --no-history "$@" "$tree" \
    < /dev/null > /dev/null 2>&1 || true
  end=$(date +%s.%N)
  last=$(echo "$end - $start" | bc -l)
  note "$key" "$last"
}

load_first=$(cut -d' ' -f1 /proc/loadavg)
for index in "${!builds[@]}"; do run "$index" first --manifest "${manifests[$index]}"; done
for ((i = 0; i < repetitions; i++)); do
  order=("${!builds[@]}")
  ((i % 2 == 1 && ${#builds[@]} == 2)) && order=(1 0)
  for index in "${order[@]}"; do
    if (((i / ${#builds[@]}) % 2 == 0)); then
      run "$index" "with$index" --manifest "${manifests[$index]}"
      with=$last
      run "$index" "without$index"
      without=$last
    else
      run "$index" "without$index"
      without=$last
      run "$index" "with$index" --manifest "${manifests[$index]}"
      with=$last
    fi
    note "pair$index" "$(echo "$with / $without" | bc -l)"
  done
done
load_last=$(cut -d' ' -f1 /proc/loadavg)
for index in "${!builds[@]}"; do
  with=$(med "with$index")
  without=$(med "without$index")
  printf '%s: without the manifest: %.3f s, with: %.3f s, ratio %.3f, median of pairs %.3f' \
    "${builds[$index]}" "$without" "$with" "$(echo "$with / $without" | bc -l)" \
    "$(med "pair$index")"
  printf ' (target <= 1.05; load %s-%s)\n' "$load_first" "$load_last"
done
