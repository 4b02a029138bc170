#!/bin/bash
# How a whole run grows with the tree: trees of 1,000, 10,000, 100,000 and 1,000,000 tiny files
# (1-200 bytes, 20 in a folder, two levels of folders, as compare.sh's tiny tree), each read by
# whole cold runs of scanwerk (SCANWERK_UI=terminal, standard input /dev/null, after a cache drop
# and a pause); per tree the median time, the time per file and the peak resident memory.
#
#   bench/growth.sh TREES_FOLDER [BUILD_FOLDER] [REPETITIONS] [FILES...]    (as root)
#
# FILES... picks the trees (default 1000 10000 100000 1000000). The trees are made in
# TREES_FOLDER (grow1000, grow10000, ...) when missing and reused otherwise; 1,000,000 files
# take about 4.5 GB of disk and some minutes to make. Delete the folder when done.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
trees=${1:?use: growth.sh TREES_FOLDER [BUILD_FOLDER] [REPETITIONS] [FILES...]}
build=${2:-$here/../build/release}
reps=${3:-3}
shift $(( $# < 3 ? $# : 3 ))
sizes=("$@")
(( ${#sizes[@]} )) || sizes=(1000 10000 100000 1000000)
settle=${SCANWERK_BENCH_SETTLE_S:-3}
scanwerk=$build/src/scanwerk
measured=$build/bench/scanwerk_measured
need_tools_as_root "$scanwerk" "$measured"
mkdir -p "$trees"

per=20
for files in "${sizes[@]}"; do
  (( files % per == 0 )) || { echo "$files is not a multiple of $per" >&2; exit 2; }
  make_tree "$trees" "grow$files" $(( files / per )) "$per" 1 200
done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for rep in $(seq 1 "$reps"); do
  for files in "${sizes[@]}"; do
    echo "repetition $rep of $reps: $files files, load $(cut -d' ' -f1 /proc/loadavg)" >&2
    cold
    read -r wall rss _ status _ < <(SCANWERK_UI=terminal "$measured" "$scanwerk" \
      "$trees/grow$files" < /dev/null 2> /dev/null)
    [[ $status == 0 ]] || echo "note: $files files: status $status" >&2
    note "$files" "$wall"; note "$files.rss" "$rss"
    note "$files.load" "$(cut -d' ' -f1 /proc/loadavg)"
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "growth: whole cold runs of scanwerk over tiny files (1-200 B, $per a folder), $(nproc) cores," \
  "$(uname -r); $reps repetitions, medians; load before $load_before, after $load_after"
echo
echo "| files | folders | cold s | us per file | peak KiB | load |"
echo "|---:|---:|---:|---:|---:|---:|"
for files in "${sizes[@]}"; do
  wall=$(med "$files")
  printf '| %s | %s | %.3f | %.1f | %s | %s |\n' "$files" "$(( files / per ))" "$wall" \
    "$(awk -v w="$wall" -v n="$files" 'BEGIN { print w * 1e6 / n }')" "$(med "$files.rss")" \
    "$(med "$files.load")"
done
