#!/bin/bash
# A tree over several slow devices: DEVICES mounts of scanwerk_slowfs (each its own filesystem
# and st_dev, one request at a time at a fixed rate, ten files of 10 MB) below one folder, as
# FOLDER/disk1 ... FOLDER/diskN, the layout of a NAS with one filesystem per disk. Times a whole
# run over all of them (SCANWERK_MOUNTS=cross, from FOLDER) against a run over one
# (FOLDER/disk1, the same setting), each after a cache drop, and prints the ratio (all / one:
# 1.0 when the devices are read at the same time, DEVICES when one after another). For reference,
# one cat per device, all at once: what reading the devices side by side takes on this machine.
#
#   bench/devices.sh [BUILD_FOLDER] [REPETITIONS]          (as root: drop_caches, mounting)
#
# SCANWERK_BENCH_DEVICES (4) mounts, SCANWERK_SLOWFS_MS_PER_MIB (20, about 50 MB/s) their rate,
# SCANWERK_BENCH_SETTLE_S (3) the pause after each cache drop. The mounts live in a fresh folder
# below /tmp and are unmounted on every way out of the script (its end, an error, Ctrl-C, TERM).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=${1:-$here/../build/release}
reps=${2:-3}
devices=${SCANWERK_BENCH_DEVICES:-4}
ms_per_mib=${SCANWERK_SLOWFS_MS_PER_MIB:-20}
settle=${SCANWERK_BENCH_SETTLE_S:-3}
scanwerk=$build/src/scanwerk
measured=$build/bench/scanwerk_measured
slowfs=$build/bench/scanwerk_slowfs
need_tools_as_root "$scanwerk" "$measured" "$slowfs"
[[ -e /dev/fuse ]] || { echo "no /dev/fuse" >&2; exit 1; }

folder=$(mktemp -d /tmp/scanwerk-devices.XXXXXX)
daemons=()
cleanup() {
  local d
  for d in "$folder"/disk*; do
    if mountpoint -q "$d" 2>/dev/null; then fusermount3 -u "$d" 2>/dev/null || umount -l "$d" || true; fi
  done
  for d in "${daemons[@]}"; do kill "$d" 2>/dev/null || true; wait "$d" 2>/dev/null || true; done
  rm -rf "$folder"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for n in $(seq 1 "$devices"); do
  mkdir "$folder/disk$n"
  "$slowfs" --ms-per-mib "$ms_per_mib" "$folder/disk$n" &
  daemons+=($!)
done
for n in $(seq 1 "$devices"); do
  for _ in $(seq 100); do mountpoint -q "$folder/disk$n" && break; sleep 0.05; done
  mountpoint -q "$folder/disk$n" || { echo "disk$n not mounted" >&2; exit 1; }
done
st_devs=$(for n in $(seq 1 "$devices"); do stat -c %d "$folder/disk$n"; done | sort -u | wc -l)
(( st_devs == devices )) || { echo "the mounts share st_dev" >&2; exit 1; }
one_bytes=$(du -sb --apparent-size "$folder/disk1" | cut -f1)

run() {  # KEY START: one cold whole run; notes its wall time and peak memory
  local wall rss status
  cold
  read -r wall rss _ status _ < <(SCANWERK_MOUNTS=cross SCANWERK_UI=terminal "$measured" \
    "$scanwerk" "$2" < /dev/null 2> /dev/null)
  [[ $status == 0 ]] || echo "note: $1 ended with status $status" >&2
  note "$1" "$wall"; note "$1.rss" "$rss"
}

side_by_side() {  # one cat per device at once, cold
  local wall
  cold
  read -r wall _ < <("$measured" sh -c 'for d in "$1"/disk*; do cat "$d"/* > /dev/null & done; wait' \
    sh "$folder")
  note cats "$wall"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for rep in $(seq 1 "$reps"); do
  echo "repetition $rep of $reps, load $(cut -d' ' -f1 /proc/loadavg)" >&2
  # The order alternates, so a change in the machine's load does not fall on one side.
  if (( rep % 2 )); then run one "$folder/disk1"; run all "$folder"; else run all "$folder"; run one "$folder/disk1"; fi
  side_by_side
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

one=$(med one); all=$(med all)
floor=$(awk -v b="$one_bytes" -v m="$ms_per_mib" 'BEGIN { printf "%.2f", b * m / 1048576 / 1000 }')
echo
echo "$devices slow devices (scanwerk_slowfs, $ms_per_mib ms per MiB, one request at a time," \
  "$(( one_bytes / 1000000 )) MB each); $reps repetitions, medians; load before $load_before," \
  "after $load_after"
printf 'one device:  %6.2f s (the rate alone: %s s), peak %s KiB\n' "$one" "$floor" "$(med one.rss)"
printf 'all %d:       %6.2f s, peak %s KiB\n' "$devices" "$all" "$(med all.rss)"
printf 'all / one:   %6.2f (target <= 1.3; %d when read one after another)\n' \
  "$(awk -v a="$all" -v o="$one" 'BEGIN { print a / o }')" "$devices"
printf 'reference, one cat per device at once: %.2f s (%.2f of one device)\n' "$(med cats)" \
  "$(awk -v a="$(med cats)" -v o="$one" 'BEGIN { print a / o }')"
