#!/usr/bin/env bash
# Runs a Windows program under Wine on an X server of its own: Xvfb on a free display that it
# picks itself, and a Wine prefix made in a temporary folder; both end and go with the program.
#   wine_x_run.sh PROGRAM.exe [ARGUMENTS...]
#   wine_x_run.sh --script SCRIPT [ARGUMENTS...]   runs SCRIPT with bash in that session instead
# SCANWERK_WINE names the Wine loader (default: Debian's wine64); SCANWERK_TEST_DPI, when set,
# is the screen density the prefix reports (HKCU\Control Panel\Desktop\LogPixels).
set -uo pipefail
wine="${SCANWERK_WINE:-/usr/lib/wine/wine64}"
export SCANWERK_WINE="$wine"
wineserver="$(dirname "$wine")/wineserver"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/scanwerk-winex-XXXXXX")"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY
xvfb_pid=""
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

exec 9>"$work/display"
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
exec 9>&-
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# The prefix is made completely before anything runs in it: a program started while Wine still
# sets it up may find no shell and no user folders yet.
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w
if [ -n "${SCANWERK_TEST_DPI:-}" ]; then
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
    /d "$SCANWERK_TEST_DPI" /f >/dev/null 2>&1
  "$wineserver" -w
fi
if [ "${1:-}" = "--script" ]; then
  shift
  bash "$@"
else
  "$wine" "$@"
fi
status=$?
"$wineserver" -w >/dev/null 2>&1 || true
exit $status
