#!/usr/bin/env bash
# What a new user's first commands cost on a fresh Debian 12 system (debootstrap's minimal base,
# the one the package test makes): for scripts/run.sh and for the set-up and build of
# scripts/test.sh, the space apt-get installs, the time of the installation, the time of the
# build and the size of the build folder. Each command gets a fresh system of its own. Needs
# root, debootstrap and the network; the time of the installation includes the downloads.
#
#   bench/fresh_root.sh [CACHE_FOLDER]     (default: build/release/debootstrap)
#   SCANWERK_BENCH_CPUS=0-14               the processors the builds get (default 0-7)
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export SCANWERK_DEBOOTSTRAP_CACHE="${1:-$here/build/release/debootstrap}"
source "$here/tests/package/lib.sh"

need_root
need_command debootstrap unshare chroot tar flock
debian_base || exit $?
# The builds use every processor they are given (nproc): by default the first 8.
taskset -cp "${SCANWERK_BENCH_CPUS:-0-7}" $$ >/dev/null

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f s", b - a }'; }

# One command on a fresh system: copies the sources (without build folders and history) to
# /src, installs with INSTALL_ARGS, builds with BUILD_COMMAND, prints one table row.
measure() {
  local name="$1" install="$2" build="$3"
  root="$(mktemp -d "$cache/root.XXXXXX")"
  tar -C "$root" -xf "$base"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  mkdir -p "$root/src" "$root/tmp/tree/unter"
  tar -C "$here" --exclude=./build --exclude=./.git -cf - . | tar -C "$root/src" -xf -
  printf 'Inhalt\n' >"$root/tmp/tree/a.txt"

  local t0 t1 t2 log
  t0="$(now)"
  log="$(in_system sh -c "cd /src && $install" 2>&1)" ||
    { echo "$log" | tail -n 20 >&2; echo "FAIL: $install" >&2; return 1; }
  t1="$(now)"
  in_system sh -c "cd /src && $build" >"$cache/${name//[^a-z]/_}.log" 2>&1 ||
    { tail -n 20 "$cache/${name//[^a-z]/_}.log" >&2; echo "FAIL: $build" >&2; return 1; }
  t2="$(now)"
  local installed build_mb
  installed="$(grep -o 'After this operation, .* of additional disk space' <<<"$log" |
    sed 's/After this operation, //; s/ of additional disk space//')"
  build_mb="$(du -sm "$root/src/build" | cut -f1)"
  rm -rf --one-file-system "$root"
  printf '| %s | %s | %s | %s | %s MB |\n' "$name" "$installed" "$(seconds "$t0" "$t1")" \
    "$(seconds "$t1" "$t2")" "$build_mb"
}

trap 'rm -rf --one-file-system "${root:-}"' EXIT
echo "| command | installed | installation | build (and run) | build folder |"
echo "|---|---|---|---|---|"
measure "scripts/run.sh /tmp/tree" "scripts/install-deps.sh --run" \
  "SCANWERK_UI=terminal scripts/run.sh /tmp/tree </dev/null"
measure "scripts/test.sh (set-up and build)" "scripts/install-deps.sh" \
  "scripts/build.sh /src/build/release && scripts/build.sh /src/build/sanitize -DSCANWERK_SANITIZE=ON -DSCANWERK_BUILD_BENCH=OFF"
