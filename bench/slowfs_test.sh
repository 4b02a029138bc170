#!/bin/bash
# scanwerk_slowfs mounted for real: the files it lists and their sizes, the same bytes on every
# read and every mount, another file other bytes, and the rate: a file takes its bytes' time on
# every open (nothing stays cached between opens), and two readers at once are served one after
# the other. Lower bounds only: a loaded machine can make a read slower, never faster.
#   bench/slowfs_test.sh PATH_TO_SCANWERK_SLOWFS
set -euo pipefail
slowfs=${1:?use: slowfs_test.sh PATH_TO_SCANWERK_SLOWFS}
fail() { echo "FAIL: $*" >&2; exit 1; }
[[ -e /dev/fuse ]] || fail "no /dev/fuse"

work=$(mktemp -d)
pids=()
cleanup() {
  for m in "$work"/m*; do mountpoint -q "$m" 2>/dev/null && { fusermount3 -u "$m" 2>/dev/null || umount -l "$m"; }; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mount_slowfs() {  # MOUNTPOINT ARGS...
  local at=$1
  shift
  mkdir -p "$at"
  "$slowfs" "$@" "$at" &
  pids+=($!)
  for _ in $(seq 100); do mountpoint -q "$at" && return; sleep 0.05; done
  fail "$at not mounted"
}
# 3,000,000 bytes at 50 ms per MiB: at least 143 ms a file.
mount_slowfs "$work/m1" --files 3 --size 3000000 --ms-per-mib 50
mount_slowfs "$work/m2" --files 3 --size 3000000 --ms-per-mib 0

[[ $(ls "$work/m1" | tr '\n' ' ') == "f00.bin f01.bin f02.bin " ]] || fail "listing: $(ls "$work/m1")"
[[ $(stat -c %s "$work/m1/f01.bin") == 3000000 ]] || fail "size"
[[ $(stat -c %d "$work/m1") != $(stat -c %d "$work/m2") ]] || fail "two mounts share st_dev"
[[ ! -e $work/m1/f03.bin ]] || fail "f03.bin exists"
[[ $(wc -c < "$work/m1/f02.bin") == 3000000 ]] || fail "f02.bin not read whole"
cmp -s "$work/m1/f01.bin" "$work/m2/f01.bin" || fail "f01.bin differs between mounts"
cmp -s "$work/m1/f00.bin" "$work/m1/f01.bin" && fail "f00.bin and f01.bin alike"
# Every offset has its byte: a read from the middle matches the same span of a whole read.
[[ $(tail -c +1048000 "$work/m2/f01.bin" | head -c 5000 | md5sum) == \
   $(dd if="$work/m2/f01.bin" bs=1 skip=1047999 count=5000 status=none | md5sum) ]] || fail "offsets"

ms_of() { local a b; a=$(date +%s%N); "$@" > /dev/null; b=$(date +%s%N); echo $(( (b - a) / 1000000 )); }
expected=$(( 3000000 * 50 / 1048576 ))
for round in 1 2; do
  took=$(ms_of cat "$work/m1/f00.bin")
  (( took >= expected * 95 / 100 )) || fail "read $round of f00.bin took $took ms, < $expected"
done
took=$(ms_of bash -c "cat '$work/m1/f01.bin' > /dev/null & cat '$work/m1/f02.bin' > /dev/null; wait")
(( took >= 2 * expected * 95 / 100 )) || fail "two readers at once took $took ms, < 2 x $expected"
echo "ok (one file ${expected}+ ms, two at once $took ms)"
