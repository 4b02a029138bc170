#!/bin/bash
# Scanwerk against the system's own tools on three trees (root: the cache is dropped before every
# run):
#   big    4 files of 1 GiB                    scanwerk vs dd bs=1M
#   small  100,000 files of 1-64 KiB           scanwerk vs find|xargs cat, find|xargs -P16 cat
#   tiny   300,000 files of 1-200 bytes        the same; peak memory
# and the counting pass alone (scanwerk_count_pass) vs du -sb, cold and warm, the share of bytes
# that came from the device when the tree was read just before, and the graph step.
#
#   bench/compare.sh TREES_FOLDER [BUILD_FOLDER] [REPETITIONS]
#   taskset -c 0,1 bench/compare.sh ...        the same on two cores
#
# The trees are made in TREES_FOLDER when missing and reused otherwise (/var/tmp keeps them
# across reboots). Medians are printed; ratios are the other tool's time / Scanwerk's.
#
# The same memory state for both sides: every run starts after a cache drop and a pause
# (SCANWERK_BENCH_SETTLE_S, 3 s) in which a virtual machine's balloon has handed the freed pages
# back to the host, so neither side finds memory that the run before it had just given up. The
# order alternates (Scanwerk first in odd repetitions, the other tool first in even ones) and the
# ratios are printed for each order. SCANWERK_BENCH_PRIME_MIB touches and frees that much memory
# just before each run instead (the state one run straight after another meets).
#
# The big tree is also run with memory refilled: after the cache drop and the pause, the runner
# (scanwerk_measured --prime) touches SCANWERK_BENCH_REFILL_MIB of fresh memory (default: the big
# tree's size and 512 MiB) and frees it just before the run. On a virtual machine whose balloon
# has handed the freed pages back to the host, the first touch of each page costs a trip to the
# host; a reader that keeps what it read in the page cache (dd: 4 GiB of cache) pays that for
# every page right after a drop, a reader that drops behind itself (Scanwerk) reuses a few pages.
# Refilled, both meet memory that is already the guest's, so that row shows the readers
# themselves; both rows are printed. A balloon with free page reporting hands freed memory back
# again about 2 s after it was freed, so a refill holds for a run of a second or two: the same
# pair of rows is printed for one of the files alone (TREES_FOLDER/one, a hard link to
# big/g1.bin, refilled with its size and 512 MiB).
#
# SCANWERK_BENCH_TREES (default "big small tiny") picks the trees; SCANWERK_BENCH_EXTRAS=0 leaves
# out the counting pass, the share read from the device and the peak memory at 1,000 entries.
#
# Scanwerk's reading pass is timed apart from its whole run by scanwerk_passes (both passes of a
# run over the same disk service, each timed). The device's busy share and mean queue depth come
# from /sys/class/block/DEVICE/stat over each run: on a shared machine they include the others'
# requests to the same device.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

trees=${1:?use: compare.sh TREES_FOLDER [BUILD_FOLDER] [REPETITIONS]}
build=${2:-$(cd "$(dirname "$0")/.." && pwd)/build/release}
reps=${3:-4}
scanwerk=$build/src/scanwerk
passes=$build/bench/scanwerk_passes
count_pass=$build/bench/scanwerk_count_pass
measured=$build/bench/scanwerk_measured
graph_bench=$build/bench/graph_bench
big_files=${SCANWERK_BENCH_BIG_FILES:-4}
settle=${SCANWERK_BENCH_SETTLE_S:-3}
prime=${SCANWERK_BENCH_PRIME_MIB:-0}
run_trees=${SCANWERK_BENCH_TREES:-big small tiny}
extras=${SCANWERK_BENCH_EXTRAS:-1}
parallel=${SCANWERK_BENCH_PARALLEL:-16}

need_tools_as_root "$scanwerk" "$passes" "$count_pass" "$measured"
mkdir -p "$trees"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# ---- the trees ---------------------------------------------------------------------------------
need_kib=$(( big_files * 1024 * 1024 + 4 * 1024 * 1024 ))
free_kib=$(df -k --output=avail "$trees" | tail -1)
if [[ ! -f $trees/big.done ]]; then
  (( free_kib > need_kib + 2 * 1024 * 1024 )) || { echo "not enough space in $trees" >&2; exit 1; }
  echo "making big: $big_files files of 1 GiB" >&2
  mkdir -p "$trees/big"
  for i in $(seq 1 "$big_files"); do
    head -c 1073741824 /dev/urandom > "$trees/big/g$i.bin"
  done
  sync
  touch "$trees/big.done"
fi
mkdir -p "$trees/one"
[[ $trees/one/g1.bin -ef $trees/big/g1.bin ]] || ln -f "$trees/big/g1.bin" "$trees/one/g1.bin"
make_tree "$trees" small 5000 20 1024 65536
make_tree "$trees" tiny 20000 15 1 200
# Memory at 1,000 entries, for the comparison with the 300,000 of tiny.
make_tree "$trees" thousand 50 19 1 200

# The block device the trees are on, for its busy share.
device=$(block_device "$trees")

# ---- running -----------------------------------------------------------------------------------

# measure KEY COMMAND...: one cold run; notes KEY (wall s), KEY.busy, KEY.depth, KEY.rss,
# KEY.device; the command's standard error is kept in $scratch/err. The runner touches
# $prime_now MiB (default $prime) of fresh memory just before the command.
measure() {
  local key=$1 wall rss dev status busy depth
  shift
  cold
  read -r wall rss dev status busy depth < <("$measured" --prime "${prime_now:-$prime}" \
    ${device:+--device "$device"} \
    "$@" < /dev/null 2> "$scratch/err")
  [[ $status == 0 || $key == *.cat ]] || echo "note: $key ended with status $status" >&2
  note "$key" "$wall"; note "$key.busy" "$busy"; note "$key.depth" "$depth"
  note "$key.rss" "$rss"; note "$key.device" "$dev"
}
whole() { measure "$1" env SCANWERK_UI=terminal SCANWERK_CACHE=drop "$scanwerk" "$2"; }
reading() {  # KEY TREE: the reading pass of scanwerk_passes
  measure "$1.run" "$passes" "$2"
  local count_s read_s _
  read -r count_s read_s _ < "$scratch/err"
  note "$1" "$read_s"
}
cat_tree() { measure "$1" sh -c "find '$2' -type f -print0 | xargs -0 cat > /dev/null"; }
# A plain parallel reader: xargs packs a few thousand names into each cat and runs $parallel at once.
pcat_tree() {
  measure "$1" sh -c "find '$2' -type f -print0 | xargs -0 -P$parallel cat > /dev/null"
}
dd_tree() { measure "$1" sh -c "for f in '$2'/*; do dd if=\"\$f\" of=/dev/null bs=1M status=none; done"; }

bytes_of() { du -sb --apparent-size "$1" | cut -f1; }

declare -A bytes
for tree in big one small tiny thousand; do bytes[$tree]=$(bytes_of "$trees/$tree"); done
refill=${SCANWERK_BENCH_REFILL_MIB:-$(( (bytes[big] >> 20) + 512 ))}
refill_one=$(( (bytes[one] >> 20) + 512 ))

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for rep in $(seq 1 "$reps"); do
  # o1: Scanwerk before the other tool; o2: after it.
  order=$(( rep % 2 ? 1 : 2 ))
  echo "repetition $rep of $reps (order $order), load $(cut -d' ' -f1 /proc/loadavg)" >&2
  for tree in $run_trees; do
    if [[ $tree == big ]]; then other=dd_tree; else other=cat_tree; fi
    if (( order == 1 )); then
      whole "$tree.whole.o1" "$trees/$tree"; reading "$tree.read.o1" "$trees/$tree"
      $other "$tree.other.o1" "$trees/$tree"
      [[ $tree == big ]] || pcat_tree "$tree.pcat.o1" "$trees/$tree"
    else
      [[ $tree == big ]] || pcat_tree "$tree.pcat.o2" "$trees/$tree"
      $other "$tree.other.o2" "$trees/$tree"
      reading "$tree.read.o2" "$trees/$tree"; whole "$tree.whole.o2" "$trees/$tree"
    fi
    if [[ $tree == big ]]; then
      # The same pair with memory refilled just before each run.
      if (( order == 1 )); then
        prime_now=$refill whole big.whole_refilled.o1 "$trees/big"
        prime_now=$refill dd_tree big.other_refilled.o1 "$trees/big"
      else
        prime_now=$refill dd_tree big.other_refilled.o2 "$trees/big"
        prime_now=$refill whole big.whole_refilled.o2 "$trees/big"
      fi
      # One file alone, cold and refilled.
      if (( order == 1 )); then
        whole one.whole.o1 "$trees/one"; dd_tree one.other.o1 "$trees/one"
        prime_now=$refill_one whole one.whole_refilled.o1 "$trees/one"
        prime_now=$refill_one dd_tree one.other_refilled.o1 "$trees/one"
      else
        prime_now=$refill_one dd_tree one.other_refilled.o2 "$trees/one"
        prime_now=$refill_one whole one.whole_refilled.o2 "$trees/one"
        dd_tree one.other.o2 "$trees/one"; whole one.whole.o2 "$trees/one"
      fi
    fi
  done
  (( extras )) || continue
  # Peak memory at 1,000 entries (tiny has 300,000).
  whole thousand.whole "$trees/thousand"
  # Counting pass, cold and warm.
  for tree in small tiny; do
    measure "$tree.count_cold" "$count_pass" "$trees/$tree"
    "$count_pass" "$trees/$tree" > /dev/null
    read -r wall _ < <("$measured" "$count_pass" "$trees/$tree"); note "$tree.count_warm" "$wall"
    measure "$tree.du_cold" du -sb "$trees/$tree"
    du -sb "$trees/$tree" > /dev/null
    read -r wall _ < <("$measured" du -sb "$trees/$tree"); note "$tree.du_warm" "$wall"
  done
  # Read just before: how much still comes from the device.
  cat "$trees"/big/g1.bin > /dev/null
  mkdir -p "$trees/warm"; ln -f "$trees/big/g1.bin" "$trees/warm/g1.bin" 2>/dev/null || true
  read -r _ _ dev _ < <(SCANWERK_UI=terminal "$measured" "$scanwerk" "$trees/warm" < /dev/null 2>/dev/null)
  note warm.share "$(awk -v d="$dev" -v b="$(bytes_of "$trees/warm")" 'BEGIN { printf "%.4f", d / b }')"
  find "$trees/small" -type f -print0 | xargs -0 cat > /dev/null
  read -r _ _ dev _ < <(SCANWERK_UI=terminal "$measured" "$scanwerk" "$trees/small" < /dev/null 2>/dev/null)
  note small_warm.share "$(awk -v d="$dev" -v b="${bytes[small]}" 'BEGIN { printf "%.4f", d / b }')"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- the table ---------------------------------------------------------------------------------
ratio() {  # A B: A / B, or "-" when either is no number ("nan": no samples)
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) printf "%.2f", a / b; else print "-" }'
}
dev_of() {  # KEY: the device's median busy share and queue depth over KEY's runs
  printf '%3.0f%% %5.1f' "$(awk -v b="$(med "$1.busy")" 'BEGIN { print b * 100 }')" "$(med "$1.depth")"
}

echo
echo "Scanwerk comparison: $(nproc) cores ($(taskset -cp $$ | sed 's/.*: //')), $(uname -r)," \
  "device ${device:-unknown}, $reps repetitions, medians; load before $load_before, after $load_after"
echo "trees in $trees: big $(( bytes[big] >> 20 )) MiB, small $(( bytes[small] >> 20 )) MiB," \
  "tiny $(( bytes[tiny] >> 20 )) MiB; each run after a cache drop and ${settle} s, prime $prime MiB" \
  "(refilled rows: $refill MiB)"
echo "ratio = other / Scanwerk (o1: Scanwerk ran first, o2: the other first); busy/depth: device"
echo
printf '| %-46s | %-6s | %8s | %8s | %6s | %6s | %-10s | %-10s |\n' \
  what target scanwerk other "o1" "o2" "sw busy/q" "other b/q"
printf '|%s|\n' "------------------------------------------------|--------|----------|----------|--------|--------|------------|------------"
row() {  # LABEL TARGET SCANWERK_KEY OTHER_KEY
  local s1 s2 o1 o2 sw ot
  s1=$(med "$3.o1"); s2=$(med "$3.o2"); o1=$(med "$4.o1"); o2=$(med "$4.o2")
  sw=$(med "$3.o1" "$3.o2")
  ot=$(med "$4.o1" "$4.o2")
  local sk=$3.o1; [[ $3 == *.read ]] && sk=$3.o1.run
  printf '| %-46s | %-6s | %7.2fs | %7.2fs | %6s | %6s | %s | %s |\n' "$1" "$2" "$sw" "$ot" \
    "$(ratio "$o1" "$s1")" "$(ratio "$o2" "$s2")" "$(dev_of "$sk")" "$(dev_of "$4.o1")"
}
runs() { [[ " $run_trees " == *" $1 "* ]]; }
if runs big; then
  row "4 x 1 GiB: reading pass vs dd bs=1M" ">= 1.0" big.read big.other
  row "4 x 1 GiB: whole run vs dd bs=1M" ">= 0.9" big.whole big.other
  row "4 x 1 GiB: whole run vs dd, memory refilled" "" big.whole_refilled big.other_refilled
  row "1 x 1 GiB: whole run vs dd bs=1M" "" one.whole one.other
  row "1 x 1 GiB: whole run vs dd, memory refilled" "" one.whole_refilled one.other_refilled
fi
if runs small; then
  row "100,000 files 1-64 KiB: reading pass vs cat" "" small.read small.other
  row "100,000 files 1-64 KiB: whole run vs cat" ">= 4" small.whole small.other
  row "100,000 files 1-64 KiB: whole vs xargs -P$parallel" ">= 1.0" small.whole small.pcat
fi
if runs tiny; then
  row "300,000 files 1-200 B: reading pass vs cat" "" tiny.read tiny.other
  row "300,000 files 1-200 B: whole run vs cat" ">= 4" tiny.whole tiny.other
  row "300,000 files 1-200 B: whole vs xargs -P$parallel" ">= 1.0" tiny.whole tiny.pcat
fi
if runs big; then
  echo
  echo "memory refilled: after the drop and the pause, $refill MiB ($refill_one MiB for one file) of fresh"
  echo "memory touched and freed just before the run. Right after a drop the VM's first touch of each"
  echo "page costs a trip to the host, paid for every page by a reader that keeps what it read in the"
  echo "cache (dd) and not by one that drops behind itself; refilled, the row compares the readers"
  echo "alone. A balloon that reports free pages takes them back about 2 s after they were freed, so"
  echo "the refill holds for a run of a second or two: the 1 GiB rows show the effect in full."
fi
(( extras )) || exit 0
count_row() {  # LABEL TREE STATE
  local c d
  c=$(med "$2.count_$3"); d=$(med "$2.du_$3")
  printf '| %-46s | %-6s | %7.2fs | %7.2fs | %6s | %6s | %-10s | %-10s |\n' "$1" "<= 0.5" "$c" "$d" \
    "$(ratio "$c" "$d")" "" "" ""
}
count_row "counting pass 100,000 vs du -sb, cold (sw/du)" small cold
count_row "counting pass 100,000 vs du -sb, warm (sw/du)" small warm
count_row "counting pass 300,000 vs du -sb, cold (sw/du)" tiny cold
count_row "counting pass 300,000 vs du -sb, warm (sw/du)" tiny warm
echo
echo "device share of bytes, 1 GiB file read just before (>= 0.95): $(med warm.share)"
echo "device share of bytes, small tree read just before (>= 0.95): $(med small_warm.share)"
rss_tiny=$(med tiny.whole.o1.rss tiny.whole.o2.rss)
echo "peak memory: 300,000 entries $rss_tiny KiB, 1,000 entries $(med thousand.whole.rss) KiB" \
  "(difference <= 10240 KiB)"
if [[ -x $graph_bench ]]; then
  echo "graph step (well under 5 ms):" $("$graph_bench" --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR > 1 { gsub(/"/, "", $1); printf "%s %.3f ms; ", $1, $3 }')
fi
echo "terminal run maps no GUI library: $(
  SCANWERK_UI=terminal "$scanwerk" "$trees/big" < /dev/null > /dev/null 2>&1 & pid=$!
  sleep 0.5
  if grep -qE 'libQt|libGL|libEGL|libpulse|libxcb' "/proc/$pid/maps" 2>/dev/null; then
    echo "no: $(grep -oE '[^/]*(libQt|libGL|libpulse)[^ ]*' "/proc/$pid/maps" | sort -u | tr '\n' ' ')"
  else echo yes; fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null)"
