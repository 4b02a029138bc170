#!/bin/bash
# Ways of reading many small files in the walk's order, the program's own reading pass among them
# (way "scanwerk"), each from a cold cache (root: the cache is
# dropped and SCANWERK_BENCH_SETTLE_S, 3 s, waited before every run), on the trees
#   small  100,000 files of 1-64 KiB
#   tiny   300,000 files of 1-200 bytes
# that bench/compare.sh makes in TREES_FOLDER (this script makes none).
#
#   bench/small_reads.sh TREES_FOLDER [BUILD_FOLDER] [REPETITIONS]
#   taskset -c 0,1 bench/small_reads.sh ...        the same on two cores
#
# SCANWERK_SMALL_READS_WAYS overrides the list of ways (see scanwerk_small_reads). The order of the
# ways alternates between repetitions (as listed in odd ones, reversed in even ones). Prints the
# medians of the reading's wall time, its speed against serial, and the device's busy share and
# mean queue depth (from /sys/class/block/DEVICE/stat, the others' requests included).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

trees=${1:?use: small_reads.sh TREES_FOLDER [BUILD_FOLDER] [REPETITIONS]}
build=${2:-$(cd "$(dirname "$0")/.." && pwd)/build/release}
reps=${3:-3}
tool=$build/bench/scanwerk_small_reads
settle=${SCANWERK_BENCH_SETTLE_S:-3}
read -r -a ways <<< "${SCANWERK_SMALL_READS_WAYS:-serial scanwerk uring:16 uring:32 uring:64 \
uring-async:16 uring-async:32 uring-async:64 uring-ahead:16 uring-ahead:32 uring-ahead:64 \
parallel:16}"

need_tools_as_root "$tool"
for tree in small tiny; do
  [[ -d $trees/$tree ]] || { echo "missing $trees/$tree (bench/compare.sh makes it)" >&2; exit 1; }
done
# Without liburing the tool has no io_uring ways (asked on an empty folder: nothing is read).
empty=$(mktemp -d)
trap 'rmdir "$empty"' EXIT
if [[ $("$tool" uring:1 "$empty" 2>&1 >/dev/null || true) == *"without liburing"* ]]; then
  echo "note: $tool was built without liburing; its io_uring ways are left out" >&2
  kept=()
  for way in "${ways[@]}"; do [[ $way == uring* ]] || kept+=("$way"); done
  ways=("${kept[@]}")
fi

device=$(block_device "$trees")

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for rep in $(seq 1 "$reps"); do
  order=("${ways[@]}")
  if (( rep % 2 == 0 )); then
    order=()
    for (( k = ${#ways[@]} - 1; k >= 0; k-- )); do order+=("${ways[k]}"); done
  fi
  for tree in small tiny; do
    for way in "${order[@]}"; do
      cold
      line=$("$tool" ${device:+--device "$device"} "$way" "$trees/$tree") || {
        echo "note: $way on $tree: $line" >&2
        continue
      }
      echo "rep $rep, load $(cut -d' ' -f1 /proc/loadavg), $tree: $line" >&2
      # WAY FILES BYTES SECONDS counting S busy B depth D sizes S failures F equal
      read -r _ files bytes seconds _ counting _ busy _ depth _ <<< "$line"
      note "$tree.$way" "$seconds"; note "$tree.$way.busy" "$busy"; note "$tree.$way.depth" "$depth"
      note "$tree.counting" "$counting"; note "$tree.files" "$files"; note "$tree.bytes" "$bytes"
    done
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

speed() { awk -v s="$1" -v w="$2" 'BEGIN { if (w > 0 && s == s + 0) printf "%.2f", s / w; else print "-" }'; }
cell() {  # TREE WAY: seconds, x serial, busy share, depth
  local s
  s=$(med "$1.$2")
  printf ' %7.3f | %6s | %3.0f%% | %5.1f |' "$s" "$(speed "$(med "$1.serial")" "$s")" \
    "$(awk -v b="$(med "$1.$2.busy")" 'BEGIN { print b * 100 }')" "$(med "$1.$2.depth")"
}

echo
echo "small reads: $(nproc) cores ($(taskset -cp $$ | sed 's/.*: //')), $(uname -r)," \
  "device ${device:-unknown}, $reps repetitions, medians; load before $load_before, after $load_after"
echo "small: $(med small.files) files, $(med small.bytes) bytes; tiny: $(med tiny.files) files," \
  "$(med tiny.bytes) bytes; each run after a cache drop and ${settle} s; the reading pass alone" \
  "(the counting pass before it: small $(med small.counting) s, tiny $(med tiny.counting) s)"
echo
printf '| %-15s | %7s | %6s | %4s | %5s | %7s | %6s | %4s | %5s |\n' way "small s" "x ser" busy depth \
  "tiny s" "x ser" busy depth
echo "|-----------------|---------|--------|------|-------|---------|--------|------|-------|"
for way in "${ways[@]}"; do
  printf '| %-15s |%s%s\n' "$way" "$(cell small "$way")" "$(cell tiny "$way")"
done
