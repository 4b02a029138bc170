#!/bin/bash
# What the shape of a tree costs a whole run (both passes, unattended terminal front end): wall
# time and peak memory on
#   folders500k   500,000 empty sub-folders in one folder
#   files500k     500,000 empty files in one folder
#   deep2000      a chain of 2,000 folders, one file at the bottom
#   deep16000     a chain of 16,000 folders, one file at the bottom
# cold (after a cache drop and SCANWERK_BENCH_SETTLE_S, 3 s) and warm (straight after a run),
# medians, and the ratios the walk is held to: folders / files within 2, deep16000 / (8 x
# deep2000) within 3, peak memory under 64 MiB (folders500k) and 32 MiB (deep16000).
#
#   bench/walk_shapes.sh TREES_FOLDER [BUILD_FOLDER] [REPETITIONS]
#
# The trees are made in TREES_FOLDER when missing and reused otherwise. Root (drop_caches).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

trees=${1:?use: walk_shapes.sh TREES_FOLDER [BUILD_FOLDER] [REPETITIONS]}
build=${2:-$(cd "$(dirname "$0")/.." && pwd)/build/release}
reps=${3:-3}
scanwerk=$build/src/scanwerk
measured=$build/bench/scanwerk_measured
settle=${SCANWERK_BENCH_SETTLE_S:-3}
need_tools_as_root "$scanwerk" "$measured"
mkdir -p "$trees"

make_shape() {  # NAME
  local name=$1
  [[ -f $trees/$name.done ]] && return
  echo "making $name" >&2
  rm -rf "${trees:?}/$name"
  python3 - "$trees/$name" "$name" <<'PY'
import os, sys
root, name = sys.argv[1], sys.argv[2]
os.makedirs(root)
if name in ("folders500k", "files500k"):
    for i in range(500000):
        path = os.path.join(root, "e%06d" % i)
        if name == "folders500k":
            os.mkdir(path)
        else:
            open(path, "wb").close()
else:
    depth = int(name[len("deep"):])
    fd = os.open(root, os.O_RDONLY)
    for _ in range(depth):
        os.mkdir("d", dir_fd=fd)
        below = os.open("d", os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = below
    out = os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
    os.write(out, b"0123456789")
    os.close(out)
PY
  sync
  touch "$trees/$name.done"
}

shapes=(folders500k files500k deep2000 deep16000)
for shape in "${shapes[@]}"; do make_shape "$shape"; done

run() {  # SHAPE STATE: notes "SHAPE STATE" (wall s) and "SHAPE STATE kib" (peak memory)
  local out
  out=$(SCANWERK_UI=terminal "$measured" "$scanwerk" "$trees/$1/" </dev/null 2>/dev/null | tail -1)
  note "$1 $2" "$(cut -d' ' -f1 <<< "$out")"
  note "$1 $2 kib" "$(cut -d' ' -f2 <<< "$out")"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for rep in $(seq 1 "$reps"); do
  echo "repetition $rep of $reps" >&2
  for shape in "${shapes[@]}"; do
    cold
    run "$shape" cold
    run "$shape" warm
  done
done

echo "Tree shapes: $(nproc) cores, $(uname -r), $reps repetitions, medians; load before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-12s | %9s | %9s | %9s | %9s |\n' tree "cold s" "warm s" "cold KiB" "warm KiB"
printf '|%s|%s|%s|%s|%s|\n' -------------- ----------- ----------- ----------- -----------
declare -A t m
for shape in "${shapes[@]}"; do
  for state in cold warm; do
    t[$shape $state]=$(med "$shape $state")
    m[$shape $state]=$(med "$shape $state kib")
  done
  printf '| %-12s | %9.2f | %9.2f | %9.0f | %9.0f |\n' "$shape" "${t[$shape cold]}" \
    "${t[$shape warm]}" "${m[$shape cold]}" "${m[$shape warm]}"
done
for state in cold warm; do
  awk -v f="${t[folders500k $state]}" -v g="${t[files500k $state]}" \
    -v a="${t[deep2000 $state]}" -v b="${t[deep16000 $state]}" -v s="$state" 'BEGIN {
      printf "%s: folders500k / files500k %.2f (<= 2); deep16000 / (8 x deep2000) %.2f (<= 3)\n",
        s, f / g, b / (8 * a) }'
done
echo "peak memory: folders500k ${m[folders500k cold]} KiB (< 65536)," \
  "deep16000 ${m[deep16000 cold]} KiB (< 32768)"
