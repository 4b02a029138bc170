#!/usr/bin/env bash
# Installs the package with dpkg into a throw-away root, checks what it installed and runs the
# installed program with the host's libraries, then removes and purges it: nothing of it stays.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

need_root
need_command dpkg dpkg-deb desktop-file-validate man identify
deb="$(the_deb)" || exit $?

root="$(mktemp -d "${TMPDIR:-/tmp}/scanwerk-dpkg-root.XXXXXX")"
trap 'rm -rf --one-file-system "$root"' EXIT
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/status"
: >"$admin/available"
# The empty root holds none of the dependencies; the host's libraries stand in for them.
in_root() { dpkg --root="$root" --force-depends --force-bad-path "$@"; }

run_installed() { env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/scanwerk" "$@"; }

if ! log="$(in_root -i "$deb" 2>&1)"; then
  echo "$log" >&2
  fail "dpkg could not install the package"
  finish
fi
[ "$(dpkg-query --admindir="$admin" -W -f='${Status}' scanwerk)" = "install ok installed" ] ||
  fail "dpkg does not report the package installed"

# What dpkg says it installed is what is there, and all of it.
diff <(expected_files) <(cd "$root" && find usr -type f | LC_ALL=C sort) >&2 ||
  fail "the installed files differ from the expected ones"
diff <(package_files "$deb" | sed 's|^|/|') \
  <(dpkg-query --admindir="$admin" -L scanwerk | while read -r p; do
    [ -d "$root$p" ] || echo "$p"
  done | LC_ALL=C sort) >&2 || fail "dpkg's file list differs from the package's"

check_installed_tree "$root" "$deb"

# A terminal run needs nothing of the desktop's; a desktop run loads the installed plug-in, found
# relative to the installed program.
if ldd "$root/usr/bin/scanwerk" | grep -E 'libQt|libGL|libEGL|libpulse|libxcb'; then
  fail "the installed program links a library of the desktop's"
fi
if [ "$SCANWERK_WITH_QT" = ON ]; then
  if command -v Xvfb >/dev/null 2>&1; then
    work="$(mktemp -d "${TMPDIR:-/tmp}/scanwerk-desktop-run.XXXXXX")"
    mkdir "$work/tree"
    truncate -s 64G "$work/tree/gross.bin"
    # -noreset, as every other test server: the program first asks whether a display answers and
    # leaves, and a server that starts over when its last client leaves refuses Qt meanwhile.
    Xvfb -displayfd 3 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    # The server answers before the program is started (with many tests starting servers at
    # once, the number alone has come before the server took connections).
    for _ in $(seq 100); do
      xdpyinfo -display ":$(cat "$work/display")" >/dev/null 2>&1 && break
      sleep 0.1
    done
    SCANWERK_UI=desktop DISPLAY=":$(cat "$work/display")" "$root/usr/bin/scanwerk" "$work/tree" \
      </dev/null >/dev/null 2>"$work/err" &
    run=$!
    loaded=false
    for _ in $(seq 200); do
      if grep -qF "$root/usr/lib/scanwerk/plugins/scanwerk-desktop.so" "/proc/$run/maps" 2>/dev/null &&
        grep -q 'libQt6Widgets' "/proc/$run/maps"; then
        loaded=true
        break
      fi
      kill -0 "$run" 2>/dev/null || break
      sleep 0.1
    done
    $loaded || fail "the installed program did not load its desktop plug-in: $(cat "$work/err")"
    # A first SIGTERM only stops the reading pass, and the result box then waits for its OK.
    kill -KILL "$run" 2>/dev/null
    wait "$run" 2>/dev/null
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -rf "$work"
  else
    echo "note: Xvfb is not installed; the installed desktop plug-in was not run"
  fi
fi

# Removal leaves no file of ours; purging leaves no trace in dpkg's database either.
in_root -r scanwerk >/dev/null 2>&1 || fail "dpkg could not remove the package"
left="$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' \
  -not -path './var/lib/dpkg' -not -path './var/lib/dpkg/*')"
[ -z "$left" ] || fail "left after removal: $left"
in_root -P scanwerk >/dev/null 2>&1 || fail "dpkg could not purge the package"
status="$(dpkg-query --admindir="$admin" -W -f='${Status}' scanwerk 2>/dev/null || true)"
case "$status" in "" | "unknown ok not-installed" | "purge ok not-installed") ;;
  *) fail "after the purge dpkg still knows the package as '$status'" ;;
esac
for kept in "$admin"/info/scanwerk.*; do
  [ ! -e "$kept" ] || fail "dpkg keeps $kept"
done

finish
