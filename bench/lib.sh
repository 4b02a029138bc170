# Pieces the benchmark scripts share; sourced, not run. Uses $settle (seconds to wait after a
# cache drop).

# A measured run keeps nothing in the history: its files would cost time and fill the history.
export SCANWERK_HISTORY=off

# The block device the folder $1 is on (vda, sda1), or nothing when /sys does not show it.
block_device() {
  local source_device device
  source_device=$(df --output=source "$1" | tail -1)
  device=$(basename "$(realpath "$source_device" 2>/dev/null || echo "$source_device")")
  [[ -r /sys/class/block/$device/stat ]] && echo "$device"
  return 0
}

# Ends the script unless each TOOL is an executable (the message names the build targets, the
# tools' names) and the script runs as root (drop_caches needs it).
need_tools_as_root() {
  local tool names=()
  for tool; do names+=("$(basename "$tool")"); done
  for tool; do
    [[ -x $tool ]] || { echo "missing $tool (build ${names[*]})" >&2; exit 1; }
  done
  [[ $(id -u) -eq 0 ]] || { echo "must run as root (drop_caches)" >&2; exit 1; }
}

# A cold start: everything written, the cache dropped, and a pause in which a virtual machine's
# balloon takes the freed pages back.
cold() { sync; echo 3 > /proc/sys/vm/drop_caches; sleep "$settle"; }

# Samples by key: note KEY VALUE; med KEY... gives the median over the keys' samples, "nan" when
# none was taken (grep finding nothing must not end a script under pipefail).
declare -A samples
note() { samples[$1]+="$2 "; }
median() {
  sort -g | awk '{ a[NR] = $1 } END {
    if (NR == 0) print "nan"; else print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
med() {
  local key
  for key; do tr ' ' '\n' <<< "${samples[$key]:-}"; done | { grep . || true; } | median
}

# make_tree TREES NAME FOLDERS FILES_PER_FOLDER MIN_BYTES MAX_BYTES: TREES/NAME with FOLDERS
# folders of FILES_PER_FOLDER files of MIN-MAX bytes each (sizes from a fixed seed), in two levels
# (d000/e00000, 100 folders in each d...) so that the walk goes down and up again. Made once:
# TREES/NAME.done marks a finished tree, which is reused.
make_tree() {
  local trees=$1 name=$2 folders=$3 per=$4 lo=$5 hi=$6
  [[ -f $trees/$name.done ]] && return
  echo "making $name: $folders folders x $per files of $lo-$hi bytes" >&2
  rm -rf "${trees:?}/$name"
  python3 - "$trees/$name" "$folders" "$per" "$lo" "$hi" <<'PY'
import os, random, sys
root, folders, per, lo, hi = sys.argv[1], *map(int, sys.argv[2:])
rnd = random.Random(1999)
block = os.urandom(1 << 16)
for d in range(folders):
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
