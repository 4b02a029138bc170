#!/bin/bash
# Scanwerk against the system's own tools on three trees, cold cache before every run (root):
#   big    a few files of 1 GiB               scanwerk vs dd bs=1M
#   small  ~100,000 files of 1-64 KiB          scanwerk vs find|xargs cat and tar|cat
#   tiny   ~300,000 files of 1-200 bytes       scanwerk vs find|xargs cat; peak memory
# and the counting pass alone (scanwerk_count_pass) vs du -sb, cold and warm, plus the share of
# bytes that came from the device when the tree was read just before.
#
#   bench/compare.sh TREES_FOLDER [BUILD_FOLDER] [REPETITIONS]
# The trees are made in TREES_FOLDER when missing and reused otherwise. Medians are printed.
set -euo pipefail

trees=${1:?use: compare.sh TREES_FOLDER [BUILD_FOLDER] [REPETITIONS]}
build=${2:-$(cd "$(dirname "$0")/.." && pwd)/build/speed}
reps=${3:-5}
scanwerk=$build/src/scanwerk
count_pass=$build/bench/scanwerk_count_pass
measured=$build/bench/scanwerk_measured
big_files=${SCANWERK_BENCH_BIG_FILES:-4}

for tool in "$scanwerk" "$count_pass" "$measured"; do
  [[ -x $tool ]] || { echo "missing $tool (build the targets scanwerk scanwerk_count_pass scanwerk_measured)" >&2; exit 1; }
done
[[ $(id -u) -eq 0 ]] || { echo "must run as root (drop_caches)" >&2; exit 1; }
mkdir -p "$trees"

# ---- the trees ---------------------------------------------------------------------------------
make_tree() {  # NAME FOLDERS FILES_PER_FOLDER MIN_BYTES MAX_BYTES
  local name=$1 folders=$2 per=$3 lo=$4 hi=$5
  [[ -f $trees/$name.done ]] && return
  echo "making $name: $folders folders x $per files of $lo-$hi bytes" >&2
  rm -rf "${trees:?}/$name"
  python3 - "$trees/$name" "$folders" "$per" "$lo" "$hi" <<'PY'
import os, random, sys
root, folders, per, lo, hi = sys.argv[1], *map(int, sys.argv[2:])
rnd = random.Random(1999)
block = os.urandom(1 << 16)
for d in range(folders):
    # two levels, so the walk goes down and up again
    folder = os.path.join(root, "d%03d" % (d // 100), "e%05d" % d)
    os.makedirs(folder, exist_ok=True)
    for f in range(per):
        size = rnd.randint(lo, hi)
        with open(os.path.join(folder, "f%04d.dat" % f), "wb") as out:
            out.write(block[:size])
PY
  sync
  touch "$trees/$name.done"
}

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
make_tree small 5000 20 1024 65536
make_tree tiny 20000 15 1 200
# Memory at 1,000 entries, for the comparison with the 300,000 of tiny.
make_tree thousand 50 19 1 200

# ---- running -----------------------------------------------------------------------------------
cold() { sync; echo 3 > /proc/sys/vm/drop_caches; }

# Runs one command under the measuring runner; prints "wall_s maxrss_kib device_bytes status".
measure() { "$measured" "$@"; }

run_scanwerk() { SCANWERK_UI=terminal SCANWERK_CACHE=${SCANWERK_CACHE:-drop} "$measured" "$scanwerk" "$1" < /dev/null 2>/dev/null; }

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

declare -A times
note() {  # KEY VALUE
  times[$1]+="$2 "
}

bytes_of() { du -sb --apparent-size "$1" | cut -f1; }

declare -A bytes
for tree in big small tiny thousand; do bytes[$tree]=$(bytes_of "$trees/$tree"); done

for rep in $(seq 1 "$reps"); do
  echo "repetition $rep of $reps" >&2
  # Big files.
  cold; r=$(run_scanwerk "$trees/big"); note big.scanwerk "${r%% *}"
  cold; r=$(measure sh -c "for f in '$trees'/big/*; do dd if=\"\$f\" of=/dev/null bs=1M status=none; done"); note big.dd "${r%% *}"
  # Small files.
  cold; r=$(run_scanwerk "$trees/small"); note small.scanwerk "${r%% *}"
  cold; r=$(measure sh -c "find '$trees/small' -type f -print0 | xargs -0 cat > /dev/null"); note small.cat "${r%% *}"
  cold; r=$(measure sh -c "tar -cf - -C '$trees' small | cat > /dev/null"); note small.tar "${r%% *}"
  # Tiny files and memory.
  cold; r=$(run_scanwerk "$trees/tiny"); note tiny.scanwerk "${r%% *}"; read -r _ rss _ _ <<<"$r"; note tiny.rss "$rss"
  cold; r=$(measure sh -c "find '$trees/tiny' -type f -print0 | xargs -0 cat > /dev/null"); note tiny.cat "${r%% *}"
  r=$(run_scanwerk "$trees/thousand"); read -r _ rss _ _ <<<"$r"; note thousand.rss "$rss"
  # Counting pass, cold and warm.
  for tree in small tiny; do
    cold; r=$(measure "$count_pass" "$trees/$tree"); note $tree.count_cold "${r%% *}"
    cold; r=$(measure du -sb "$trees/$tree"); note $tree.du_cold "${r%% *}"
    r=$(measure "$count_pass" "$trees/$tree"); note $tree.count_warm "${r%% *}"
    r=$(measure du -sb "$trees/$tree"); note $tree.du_warm "${r%% *}"
  done
  # Read just before: how much still comes from the device.
  cat "$trees"/big/g1.bin > /dev/null
  mkdir -p "$trees/warm"; ln -f "$trees/big/g1.bin" "$trees/warm/g1.bin" 2>/dev/null || true
  r=$(run_scanwerk "$trees/warm"); read -r _ _ dev _ <<<"$r"; note warm.device_share "$(awk -v d="$dev" -v b="$(bytes_of "$trees/warm")" 'BEGIN { printf "%.4f", d / b }')"
  find "$trees/small" -type f -print0 | xargs -0 cat > /dev/null
  r=$(run_scanwerk "$trees/small"); read -r _ _ dev _ <<<"$r"; note small_warm.device_share "$(awk -v d="$dev" -v b="${bytes[small]}" 'BEGIN { printf "%.4f", d / b }')"
done

med() { tr ' ' '\n' <<<"${times[$1]}" | grep . | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mibs() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.0f", bytes / 1048576 / s }'; }

echo
echo "Scanwerk comparison: $(nproc) cores, $reps repetitions, medians, cold cache unless warm"
echo "trees in $trees: big $(( bytes[big] >> 20 )) MiB, small $(( bytes[small] >> 20 )) MiB, tiny $(( bytes[tiny] >> 20 )) MiB"
printf '%-46s %9s %9s %8s\n' "what" "scanwerk" "other" "ratio"
line() {  # LABEL SCANWERK_SECONDS OTHER_SECONDS BYTES  (ratio: throughput scanwerk / other)
  printf '%-46s %8.2fs %8.2fs %8s\n' "$1" "$2" "$3" "$(ratio "$3" "$2")"
}
line "big files vs dd bs=1M (>= 0.95)" "$(med big.scanwerk)" "$(med big.dd)"
echo "    scanwerk $(mibs "${bytes[big]}" "$(med big.scanwerk)") MiB/s, dd $(mibs "${bytes[big]}" "$(med big.dd)") MiB/s"
line "small files vs find|xargs cat (>= 2)" "$(med small.scanwerk)" "$(med small.cat)"
line "small files vs tar|cat" "$(med small.scanwerk)" "$(med small.tar)"
line "tiny files vs find|xargs cat" "$(med tiny.scanwerk)" "$(med tiny.cat)"
printf '%-46s %8.2fs %8.2fs %8s\n' "counting pass small vs du -sb, cold (<= 1)" "$(med small.count_cold)" "$(med small.du_cold)" "$(ratio "$(med small.count_cold)" "$(med small.du_cold)")"
printf '%-46s %8.2fs %8.2fs %8s\n' "counting pass small vs du -sb, warm (<= 1)" "$(med small.count_warm)" "$(med small.du_warm)" "$(ratio "$(med small.count_warm)" "$(med small.du_warm)")"
printf '%-46s %8.2fs %8.2fs %8s\n' "counting pass tiny vs du -sb, cold (<= 1)" "$(med tiny.count_cold)" "$(med tiny.du_cold)" "$(ratio "$(med tiny.count_cold)" "$(med tiny.du_cold)")"
printf '%-46s %8.2fs %8.2fs %8s\n' "counting pass tiny vs du -sb, warm (<= 1)" "$(med tiny.count_warm)" "$(med tiny.du_warm)" "$(ratio "$(med tiny.count_warm)" "$(med tiny.du_warm)")"
echo "device share of bytes, 1 GiB file read just before (>= 0.95): $(med warm.device_share)"
echo "device share of bytes, small tree read just before (>= 0.95): $(med small_warm.device_share)"
echo "peak memory: 300,000 entries $(med tiny.rss) KiB, 1,000 entries $(med thousand.rss) KiB (difference <= 10240 KiB)"
