#!/usr/bin/env bash
# Runs a Windows program under Wine in a Wine prefix of its own: made in a temporary folder,
# stopped and removed when the program has ended. Exit status: the program's.
#   wine_run.sh PROGRAM.exe [ARGUMENTS...]
# SCANWERK_WINE names the Wine loader (default: Debian's wine64).
set -uo pipefail
wine="${SCANWERK_WINE:-/usr/lib/wine/wine64}"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/scanwerk-wine-XXXXXX")"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64
# No Mono and no Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver="$(dirname "$wine")/wineserver"
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
"$wine" "$@"
status=$?
"$wineserver" -w >/dev/null 2>&1 || true
exit $status
