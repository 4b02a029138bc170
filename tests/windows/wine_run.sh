#!/usr/bin/env bash
# Runs a Windows program, or a test script, in a Wine prefix of its own: made in a temporary
# folder, stopped and removed when the program has ended. Exit status: the program's.
#   wine_run.sh PROGRAM.exe [ARGUMENTS...]   the program under Wine
#   wine_run.sh SCRIPT [ARGUMENTS...]        the script, with WINEPREFIX set and WINE naming the
#                                            loader, for tests that start several programs
# SCANWERK_WINE names the Wine loader (default: Debian's wine64).
set -uo pipefail
wine="${SCANWERK_WINE:-/usr/lib/wine/wine64}"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/scanwerk-wine-XXXXXX")"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64 WINE="$wine"
# Wine converts the host's names and arguments to UTF-16 by the host's locale: UTF-8 whatever
# the caller's is.
export LC_ALL=C.UTF-8
# No Mono and no Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver="$(dirname "$wine")/wineserver"
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  # The server's last processes may still be writing into the prefix for a moment.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$prefix" 2>/dev/null && break
    sleep 0.5
  done
}
trap cleanup EXIT
case "$1" in
  *.exe) "$wine" "$@" ;;
  *) "$@" ;;
esac
status=$?
"$wineserver" -w >/dev/null 2>&1 || true
exit $status
