#!/usr/bin/env bash
# One big file against many of its size: the whole run over a folder holding one file of 16 GiB,
# against 16 times the run over one file of 1 GiB, each from a cold cache, and how far the page
# cache (Cached in /proc/meminfo) grew above where it started during each run.
#
#   bench/big_file.sh TREES_FOLDER [BUILD_FOLDER] [REPETITIONS]   (as root)
#
# TREES_FOLDER gets g1/f.bin (1 GiB) and g16/f.bin (16 GiB), reused when there; 17 GiB of free
# space are needed. Delete the folder when done.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
trees="${1:?usage: $0 TREES_FOLDER [BUILD_FOLDER] [REPETITIONS]}"
build="${2:-$here/../build/release}"
repetitions="${3:-3}"
settle=3
scanwerk="$build/src/scanwerk"
source "$here/lib.sh"
need_tools_as_root "$scanwerk"

make_file() {  # folder, size in MiB
  mkdir -p "$trees/$1"
  local size
  size=$(stat -c %s "$trees/$1/f.bin" 2>/dev/null || echo 0)
  if [[ $size -ne $(($2 << 20)) ]]; then
    dd if=/dev/zero of="$trees/$1/f.bin" bs=16M count=$(($2 / 16)) oflag=direct status=none
  fi
}
make_file g1 1024
make_file g16 16384

cached_kib() { awk '$1 == "Cached:" { print $2 }' /proc/meminfo; }

# One cold whole run over $1; notes its time under $2 and the cache's growth under $2_cache.
run() {
  cold
  local before peak=0 now start end pid
  before=$(cached_kib)
  start=$(date +%s.%N)
  SCANWERK_UI=terminal "$scanwerk" "$trees/$1" < /dev/null > /dev/null 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    now=$(cached_kib)
    ((now > peak)) && peak=$now
    sleep 0.1
  done
  wait "$pid" || true
  end=$(date +%s.%N)
  note "$2" "$(echo "$end - $start" | bc -l)"
  note "$2_cache" $(((peak - before) / 1024))
}

for ((i = 0; i < repetitions; i++)); do
  run g1 one
  run g16 big
done
one=$(med one)
big=$(med big)
printf '1 GiB file: %.2f s, cache growth %s MiB\n' "$one" "$(med one_cache)"
printf '16 GiB file: %.2f s, cache growth %s MiB\n' "$big" "$(med big_cache)"
printf '16 GiB / (16 x 1 GiB): %.3f (target <= 1.2)\n' "$(echo "$big / (16 * $one)" | bc -l)"
